/*
 * Turns what a game took in into lines of text, and such text back into entries. ReplayWriter
 * writes a header that ends with "begin", then one line for each call, stamped with its count of
 * ticks. ReadReplay loads a file and hands it to ParseReplay, which gives the lines after the
 * header to ReadEntry one by one. The letters and the order of fields are spelled out separately
 * in the writer and the reader, so a change to one needs the same change in the other.
 * NewReplayFile picks the name to write under and clears old replays away.
 */
#include "app/replay_file.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

namespace kv {

namespace {

// Texts and records go as hexadecimal, so that a line is always words without blanks;
// an empty one is "-".
std::string Hex(std::span<const std::uint8_t> bytes) {
    // The reader splits at blanks, so an empty field would vanish and the next one would be taken
    // in its place.
    if (bytes.empty()) return "-";
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        // The high half goes first, as Unhex expects: the byte 75 becomes "4b".
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

std::string Hex(std::string_view text) {
    return Hex(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Takes lower case only, which is what Hex writes; -1 marks any other character.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Undoes Hex: "4b" gives 4 * 16 + 11 = 75, and "-" gives no bytes. Anything else that Hex could
// not have written throws, so a damaged field is not read as shorter data.
std::vector<std::uint8_t> Unhex(const std::string& word) {
    std::vector<std::uint8_t> bytes;
    if (word == "-") return bytes;
    if (word.size() % 2 != 0) throw ReplayError("an odd number of hexadecimal digits");
    for (std::size_t i = 0; i < word.size(); i += 2) {
        const int high = HexDigit(word[i]), low = HexDigit(word[i + 1]);
        if (high < 0 || low < 0) throw ReplayError("\"" + word + "\" is not hexadecimal");
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return bytes;
}

std::string UnhexText(const std::string& word) {
    const auto bytes = Unhex(word);
    return std::string(bytes.begin(), bytes.end());
}

// The number of players goes before the players themselves, since ReadState has no other way to
// tell how many groups of three words follow. A closed session without players or names, its ids
// 0, reads "0 0 0 - - 0".
std::string StateWords(const ReplaySessionState& s) {
    std::string out = std::to_string(s.open ? 1 : 0) + " " + std::to_string(s.local) + " " + std::to_string(s.host) +
                      " " + Hex(s.provider) + " " + Hex(s.sessionName) + " " + std::to_string(s.players.size());
    for (const auto& p : s.players)
        out.append(" ").append(std::to_string(p.Id)).append(" ").append(Hex(p.Name)).append(p.Remote ? " 1" : " 0");
    return out;
}

// Reads the words of one line in order; running out of them is a damaged line.
class Words {
public:
    explicit Words(const std::string& line) : in_(line) {}
    std::string Next() {
        std::string word;
        if (!(in_ >> word)) throw ReplayError("the line ends too soon");
        return word;
    }
    std::int64_t Signed() {
        const std::string word = Next();
        // The conversion stops at the first character that is no digit, so "12x" leaves used at 2
        // against a length of 3 and is refused. A word with no number or one out of range throws,
        // and used goes back to 0 to fail the same test.
        std::size_t used = 0;
        std::int64_t value = 0;
        try {
            value = std::stoll(word, &used);
        } catch (const std::exception&) {
            used = 0;
        }
        if (used != word.size() || word.empty()) throw ReplayError("\"" + word + "\" is not a number");
        return value;
    }
    std::uint64_t Unsigned() {
        const std::string word = Next();
        std::size_t used = 0;
        std::uint64_t value = 0;
        try {
            value = std::stoull(word, &used);
        } catch (const std::exception&) {
            used = 0;
        }
        // stoull accepts a minus sign and wraps the value around, so "-1" would pass as the
        // largest number without this test.
        if (used != word.size() || word.empty() || word[0] == '-')
            throw ReplayError("\"" + word + "\" is not a number");
        return value;
    }
    PlayerId Player() { return static_cast<PlayerId>(Unsigned()); }

private:
    std::istringstream in_;
};

ReplaySessionState ReadState(Words& w) {
    ReplaySessionState s;
    s.open = w.Unsigned() != 0;
    s.local = w.Player();
    s.host = w.Player();
    s.provider = UnhexText(w.Next());
    s.sessionName = UnhexText(w.Next());
    const std::uint64_t count = w.Unsigned();
    // Checked before the loop, so a damaged count is refused at once and not worked through player
    // by player.
    if (count > SessionMaxPlayers * 4) throw ReplayError("too many players");
    for (std::uint64_t i = 0; i < count; ++i) {
        SessionPlayer p;
        p.Id = w.Player();
        p.Name = UnhexText(w.Next());
        p.Remote = w.Unsigned() != 0;
        s.players.push_back(std::move(p));
    }
    return s;
}

// Reads the tick and the kind, then just the fields that kind has; the other members keep their
// defaults. "12 K d 65" gives tick 12 and key 65 going down. Words left over at the end of a line
// are ignored.
ReplayEntry ReadEntry(const std::string& line) {
    Words w(line);
    ReplayEntry e;
    e.tick = w.Signed();
    const std::string kind = w.Next();
    if (kind.size() != 1) throw ReplayError("\"" + kind + "\" is no kind of entry");
    // The cast takes any character; one that is no kind falls through to the default case below
    // and throws there.
    e.kind = static_cast<ReplayKind>(kind[0]);
    switch (e.kind) {
    case ReplayKind::Tick:
    case ReplayKind::Leave:
    case ReplayKind::PollEnd:
    case ReplayKind::End: break;
    case ReplayKind::Seed:
    case ReplayKind::Clock: e.number = w.Unsigned(); break;
    case ReplayKind::Choices:
        for (int& c : e.choices) c = static_cast<int>(w.Signed());
        break;
    case ReplayKind::Devices: {
        for (const std::uint8_t key : Unhex(w.Next())) e.devices.keysDown.push_back(key);
        e.devices.stick.x = static_cast<int>(w.Signed());
        e.devices.stick.y = static_cast<int>(w.Signed());
        e.devices.stick.buttons = static_cast<std::uint32_t>(w.Unsigned());
        break;
    }
    case ReplayKind::Key:
    case ReplayKind::HandKey: {
        const std::string how = w.Next();
        if (how != "d" && how != "u") throw ReplayError("a key is d or u, not \"" + how + "\"");
        e.down = how == "d";
        e.key = static_cast<int>(w.Unsigned());
        // The same range that Devices goes through when it writes: code 0 is no key.
        if (e.key <= 0 || e.key >= kVirtualKeyCount) throw ReplayError("no such key");
        break;
    }
    case ReplayKind::Opened:
    case ReplayKind::OpenAlready:
    case ReplayKind::State: e.state = ReadState(w); break;
    case ReplayKind::OpenFailed:
        e.failure = static_cast<SessionFailure>(w.Unsigned());
        e.text = UnhexText(w.Next());
        break;
    case ReplayKind::Event: {
        const std::string what = w.Next();
        // These letters are the values of ReplayEventKind, so a kind added there has to be added
        // here too, or its lines are refused. The test also makes the cast below yield a known
        // kind.
        if (what.size() != 1 || std::string_view("oadmhl").find(what[0]) == std::string_view::npos)
            throw ReplayError("\"" + what + "\" is no session event");
        e.event = static_cast<ReplayEventKind>(what[0]);
        // Which fields follow depends on the event, exactly as ReplayWriter::Event writes them;
        // reading one too many would end in "the line ends too soon".
        if (e.event != ReplayEventKind::Opened) e.player = w.Player();
        if (e.event == ReplayEventKind::Added || e.event == ReplayEventKind::Deleted ||
            e.event == ReplayEventKind::Lost)
            e.text = UnhexText(w.Next());
        if (e.event == ReplayEventKind::Message) e.record = Unhex(w.Next());
        break;
    }
    case ReplayKind::Link: {
        e.player = w.Player();
        const std::int64_t way = w.Signed();
        // Reconnecting is taken as the highest value of SessionLink; one placed after it would be
        // refused here until this bound moves.
        if (way < 0 || way > static_cast<std::int64_t>(SessionLink::Reconnecting))
            throw ReplayError("no such way to a player");
        e.link.Link = static_cast<SessionLink>(way);
        e.link.RoundTripUs = w.Signed();
        e.link.SilentMs = static_cast<int>(w.Signed());
        break;
    }
    default: throw ReplayError("\"" + kind + "\" is no kind of entry");
    }
    return e;
}

}  // namespace

// Goes through the text in three stages: the first line must carry the magic word and the format,
// the header runs up to "begin", and each later line is an entry. Errors are thrown with the
// source named by where, and those in a field also with the line number.
ReplayRecording ParseReplay(std::string_view text, const std::string& where) {
    ReplayRecording recording;
    std::size_t start = 0;
    int lineNumber = 0;
    bool headerDone = false;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // A last line without its line end was being written when the run died.
        if (end == std::string_view::npos) break;
        std::string line(text.substr(start, end - start));
        start = end + 1;
        ++lineNumber;
        // A file whose line ends were turned into carriage return and line feed reads the same.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Builds the error without throwing it. It holds lineNumber by reference, so the message
        // names the line being read.
        const auto fail = [&](const std::string& why) {
            return ReplayError(where + ", line " + std::to_string(lineNumber) + ": " + why);
        };
        if (lineNumber == 1) {
            Words w(line);
            std::string magic;
            std::int64_t version = 0;
            try {
                magic = w.Next();
                version = w.Signed();
            } catch (const ReplayError&) {
                // A first line that has the right word but no readable format is then reported as
                // no replay at all, not as format 0.
                magic.clear();
            }
            if (magic != ReplayMagic) throw ReplayError(where + " is not a replay of this game");
            if (version > ReplayFormatVersion || version < 1)
                throw ReplayError(where + " is a replay of format " + std::to_string(version) +
                                  ", written by a later version of the game; this one reads format " +
                                  std::to_string(ReplayFormatVersion) + " and older");
            recording.version = static_cast<int>(version);
            continue;
        }
        // Empty lines and remarks may stand anywhere after the first line, among the entries too;
        // they still count in the line numbers.
        if (line.empty() || line[0] == '#') continue;
        if (!headerDone) {
            Words w(line);
            const std::string key = w.Next();
            try {
                if (key == "name") {
                    recording.playerName = UnhexText(w.Next());
                    continue;
                }
                if (key == "devices") {
                    recording.devices = w.Unsigned() != 0;
                    continue;
                }
                // Accepted but not compared with anything.
                if (key == "program") continue;
                if (key == "begin") {
                    headerDone = true;
                    continue;
                }
            } catch (const ReplayError& e) {
                throw fail(e.what());
            }
            // An unknown key is an error and is not skipped, so a build that knows nothing of a
            // new header key cannot read files that have it.
            throw fail("\"" + key + "\" is nothing a replay's header holds");
        }
        try {
            recording.entries.push_back(ReadEntry(line));
        } catch (const ReplayError& e) {
            throw fail(e.what());
        }
        if (recording.entries.back().kind == ReplayKind::End) recording.ended = true;
    }
    // No line was completed, which covers both an empty text and one that breaks off within its
    // first line.
    if (lineNumber == 0) throw ReplayError(where + " is empty");
    return recording;
}

ReplayRecording ReadReplay(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw ReplayError("cannot read the replay " + file.string());
    std::ostringstream text;
    // An empty file puts nothing into the text, and ParseReplay then reports it as empty.
    text << in.rdbuf();
    return ParseReplay(text.str(), "the replay " + file.string());
}

// Only a file that cannot be opened throws. A header line that fails to be written is dealt with
// in Line, and shows afterwards in Healthy.
ReplayWriter::ReplayWriter(const std::filesystem::path& file, const std::string& playerName, bool devices)
    : file_(file) {
    file_handle_ = std::fopen(file.c_str(), "wb");
    if (!file_handle_)
        throw std::runtime_error("cannot write the replay " + file.string() + ": " + std::strerror(errno));
    Line(std::string(ReplayMagic) + " " + std::to_string(ReplayFormatVersion));
    Line("# A game of Korvastel as one machine took it in: TICK KIND FIELDS, texts in hexadecimal");
    Line("program korvastel");
    Line("name " + Hex(playerName));
    Line("devices " + std::to_string(devices ? 1 : 0));
    Line("begin");
}

ReplayWriter::~ReplayWriter() {
    // Comes before the close because it still has a line to write. A run that is killed never gets
    // here, so its replay lacks the End entry and reads back with ended false.
    End();
    if (file_handle_) std::fclose(file_handle_);
}

void ReplayWriter::Line(const std::string& text) {
    if (!file_handle_) return;
    const std::string line = text + "\n";
    // Flushing hands each line to the system, so it outlives a crash of the program. The first
    // failure closes the file for good and later calls return at the top, so no entry can follow a
    // line that was only half written.
    if (std::fwrite(line.data(), 1, line.size(), file_handle_) != line.size() || std::fflush(file_handle_) != 0) {
        std::fclose(file_handle_);
        file_handle_ = nullptr;
    }
}

namespace {
std::string Stamp(std::int64_t ticks, char kind) { return std::to_string(ticks) + " " + kind; }
}  // namespace

// The line carries the count from before this tick and the count goes up afterwards: the first
// tick is "0 T", and what is taken in while it runs is stamped 1. ReplayTape::DevicesNow relies on
// this.
void ReplayWriter::TickStarts() {
    Line(Stamp(ticks_, 'T'));
    ++ticks_;
}
void ReplayWriter::Seed(std::uint64_t seed) { Line(Stamp(ticks_, 'R') + " " + std::to_string(seed)); }
void ReplayWriter::Clock(std::uint64_t ms) { Line(Stamp(ticks_, 'C') + " " + std::to_string(ms)); }
void ReplayWriter::Choices(int bits, bool fullScreen, bool background, int unit) {
    Line(Stamp(ticks_, 'G') + " " + std::to_string(bits) + " " + std::to_string(fullScreen ? 1 : 0) + " " +
         std::to_string(background ? 1 : 0) + " " + std::to_string(unit));
}
void ReplayWriter::Devices(const KeyStates& keys, const StickReading& stick) {
    std::vector<std::uint8_t> down;
    // Going up through the codes gives the held keys one fixed order, and each goes into a single
    // byte, so codes have to stay below 256.
    for (int k = 1; k < kVirtualKeyCount; ++k)
        if (keys.IsDown(static_cast<VirtualKey>(k))) down.push_back(static_cast<std::uint8_t>(k));
    Line(Stamp(ticks_, 'D') + " " + Hex(down) + " " + std::to_string(stick.x) + " " + std::to_string(stick.y) + " " +
         std::to_string(stick.buttons));
}
void ReplayWriter::Key(bool handKey, bool down, int key) {
    Line(Stamp(ticks_, handKey ? 'H' : 'K') + (down ? " d " : " u ") + std::to_string(key));
}
void ReplayWriter::Leave() { Line(Stamp(ticks_, 'L')); }
void ReplayWriter::Opened(const ReplaySessionState& state, bool already) {
    Line(Stamp(ticks_, already ? 'A' : 'O') + " " + StateWords(state));
}
void ReplayWriter::OpenFailed(SessionFailure failure, std::string_view message) {
    Line(Stamp(ticks_, 'F') + " " + std::to_string(static_cast<int>(failure)) + " " + Hex(message));
}
void ReplayWriter::State(const ReplaySessionState& state) { Line(Stamp(ticks_, 'P') + " " + StateWords(state)); }
// Writes only the fields the kind has, so a player or text passed along with another kind is
// dropped. A message of the bytes 1 and 255 from player 3 at tick 12 becomes "12 E m 3 01ff".
void ReplayWriter::Event(ReplayEventKind kind, PlayerId player, std::string_view text,
                         std::span<const std::uint8_t> record) {
    std::string line = Stamp(ticks_, 'E') + " " + static_cast<char>(kind);
    if (kind != ReplayEventKind::Opened) line += " " + std::to_string(player);
    if (kind == ReplayEventKind::Added || kind == ReplayEventKind::Deleted || kind == ReplayEventKind::Lost)
        line += " " + Hex(text);
    if (kind == ReplayEventKind::Message) line += " " + Hex(record);
    Line(line);
}
void ReplayWriter::Link(PlayerId player, const SessionLinkState& link) {
    Line(Stamp(ticks_, 'N') + " " + std::to_string(player) + " " + std::to_string(static_cast<int>(link.Link)) + " " +
         std::to_string(link.RoundTripUs) + " " + std::to_string(link.SilentMs));
}
void ReplayWriter::PollEnd() { Line(Stamp(ticks_, 'Q')); }
void ReplayWriter::End() {
    // The destructor calls this as well, so an End already written by the caller is not written
    // twice.
    if (ended_) return;
    ended_ = true;
    Line(Stamp(ticks_, 'X'));
}

// Clears out old replays before choosing the name, so the folder holds at most keep files once the
// new one is written, provided the removals succeed.
std::filesystem::path NewReplayFile(const std::filesystem::path& programFolder, const std::string& playerName,
                                    std::size_t keep) {
    const auto folder = programFolder / "replays";
    std::filesystem::create_directories(folder);
    // Names sort as they were made: the oldest go first.
    std::vector<std::filesystem::path> old;
    for (const auto& item : std::filesystem::directory_iterator(folder))
        if (item.path().extension() == ".kvr") old.push_back(item.path());
    std::sort(old.begin(), old.end());
    // Leaves one place for the replay about to be made: with keep at 20 and 25 old files, 19 stay
    // and the six oldest go. A keep of 0 or 1 removes them all.
    const std::size_t room = keep > 0 ? keep - 1 : 0;
    std::error_code ec;
    // Adding room on the left avoids old.size() - room, which would wrap around when there are
    // fewer files than that. A file that cannot be removed is passed over.
    for (std::size_t i = 0; i + room < old.size(); ++i) std::filesystem::remove(old[i], ec);

    std::string name;
    for (const char c : playerName) {
        const auto u = static_cast<unsigned char>(c);
        // Bytes from 0x80 up are kept so that letters in UTF-8 stay whole. The rest turns into
        // underscores, since a slash would point into another folder: "Jo/hn 2" becomes "Jo_hn_2".
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || u >= 0x80;
        name.push_back(plain ? c : '_');
    }
    if (name.empty()) name = "player";
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    // Running from year to second with fixed widths is what lets the plain text sort above put the
    // oldest first.
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    auto file = folder / (std::string(stamp) + "-" + name + ".kvr");
    // Two games of one player within a second keep both replays.
    for (int n = 2; std::filesystem::exists(file, ec) && n < 100; ++n)
        file = folder / (std::string(stamp) + "-" + name + "-" + std::to_string(n) + ".kvr");
    // Only the path is chosen here; the file appears when a ReplayWriter opens it.
    return file;
}

}  // namespace kv
