/*
 * Writes the game's state as JSON, one object per tick. TraceWriter::Write puts each object on its
 * own line of a file and TraceLine returns one as a string; both get their text from
 * AppendTraceLine. All the helpers append to one shared string, so the order of the calls is the
 * order of the output. JsonFields places names and commas, while its callers place the braces and
 * brackets around them. The form is only read.
 */
#include "app/trace.h"

#include <charconv>
#include <utility>
#include <cmath>
#include <ostream>
#include <stdexcept>

#include "app/main_form.h"
#include "platform/sprite_engine.h"
#include "platform/utf8.h"

namespace kv {

namespace {

void AppendInteger(std::string& out, long long value) {
    // The longest long long takes 20 characters with its sign, so the conversion can't run out of
    // room and its error code needs no check. to_chars writes no terminator; the length comes from
    // the returned pointer.
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

// The members of one JSON object, written as they are told; the caller adds the braces.
class JsonFields : public FieldSink {
public:
    // Each JSON object needs a JsonFields of its own, made after its opening brace, because the
    // object remembers whether a comma is due. The using-declaration keeps the base's other Field
    // overloads visible, which the overrides here would hide.
    explicit JsonFields(std::string& out) : out_(out) {}
    using FieldSink::Field;

    void Field(const char* name, double value) override {
        Name(name);
        AppendJsonNumber(out_, value);
    }
    void Field(const char* name, long long value) override {
        Name(name);
        AppendInteger(out_, value);
    }
    void Field(const char* name, bool value) override {
        Name(name);
        out_ += value ? "true" : "false";
    }
    void Field(const char* name, std::string_view value) override {
        Name(name);
        AppendJsonString(out_, value);
    }
    // A member whose value the caller writes next.
    void Name(const char* name) {
        // The comma goes before every member but the first, so none is left trailing whichever
        // member turns out to be the last.
        if (!first_) out_ += ',';
        first_ = false;
        AppendJsonString(out_, name);
        out_ += ':';
    }

private:
    std::string& out_;
    bool first_ = true;
};

void AppendFormFields(std::string& out, const TMainForm& form) {
    out += '{';
    JsonFields f(out);
    f.Field("MoveCount", form.MoveCount);
    f.Field("Score", form.Score);
    f.Field("Scene", form.Scene);
    f.Field("PendingScene", form.PendingScene);
    f.Field("FrameCount", form.FrameCount);
    f.Field("MapMode", form.MapModeOn);
    f.Field("EdgeWarning", form.EdgeWarning);
    f.Field("NoticeText", std::string_view(form.Notice.NoticeText));
    f.Field("NoticeAge", form.Notice.NoticeAge);
    f.Field("ControlFlags", form.Controls.ControlFlags);
    f.Field("SentControlFlags", form.Controls.SentControlFlags);
    f.Field("StateSendTimer", form.Controls.StateSendTimer);
    f.Field("RespawnCountdown", form.Respawn.RespawnCountdown);
    f.Field("ShellCooldown", form.Controls.ShellCooldown);
    f.Field("TargetDistance", form.TargetDistance);
    f.Field("CensusTimer", form.Census.CensusTimer);
    f.Field("JapanOccupation", form.Census.JapanOccupation);
    f.Field("AlliedOccupation", form.Census.AlliedOccupation);
    f.Field("ItemCount", form.ItemCount);
    f.Field("ChatTyping", form.Chat.ChatTyping);
    f.Field("ChatText", std::string_view(form.Chat.ChatText));
    f.Field("HasPlayerUnit", form.HasPlayerUnit);
    f.Field("TimelineIndex", form.TimelineIndex);
    f.Field("TimelineEnd", form.TimelineEnd);
    out += '}';
}

void AppendSprites(std::string& out, const TSpriteEngine& engine) {
    out += '[';
    // No sprite is filtered out: dead and invisible ones are listed too, in the engine's index
    // order.
    for (int i = 0; i < engine.Count(); ++i) {
        const TSprite& sprite = engine.Item(i);
        if (i > 0) out += ',';
        out += '{';
        JsonFields f(out);
        f.Field("Class", sprite.ClassName());
        f.Field("PosX", sprite.PosX);
        f.Field("PosY", sprite.PosY);
        f.Field("DrawZ", sprite.DrawZ());
        f.Field("IsVisible", sprite.IsVisible);
        // The sprite's own class adds its members to the same object, after the common ones; a
        // TMojiSprite adds Age, Caption and CaptionStyle. Nothing checks for repeated names, so a
        // class that describes PosX again would give the object two members of that name.
        sprite.DescribeFields(f);
        out += '}';
    }
    out += ']';
}

}  // namespace

// Appends text as a quoted JSON string, eating the view from the front until it is empty. Each
// pass takes either a run of plain characters or a single unit that needs a decision, so the
// output is valid UTF-8 whatever bytes come in.
void AppendJsonString(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    while (!text.empty()) {
        // Printable ASCII other than the quote and the backslash goes as it is, a run at a time.
        std::size_t plain = 0;
        while (plain < text.size()) {
            // Where char is signed, bytes from 0x80 up would be negative and pass for control
            // characters; the cast keeps the comparisons right.
            const auto b = static_cast<unsigned char>(text[plain]);
            if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\') break;
            ++plain;
        }
        if (plain > 0) {
            out.append(text.data(), plain);
            text.remove_prefix(plain);
            // Back to the loop's test first: the run may have used up the text, and the code below
            // reads text[0].
            continue;
        }
        const auto c = static_cast<unsigned char>(text[0]);
        const Utf8Unit unit = NextUtf8Unit(text);
        // Every byte outside well-formed UTF-8 is a mark of its own.
        if (!unit.WellFormed) {
            // Only one byte is dropped for each mark, so reading resumes at the very next byte and
            // well-formed text after a broken sequence survives.
            out += "\uFFFD";
            text.remove_prefix(1);
            continue;
        }
        const std::size_t length = unit.Length;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            // Only multi-byte characters get here, since plain ASCII went with the run above; JSON
            // allows them unescaped.
            out.append(text.substr(0, length));
        }
        text.remove_prefix(length);
    }
    out += '"';
}

void AppendJsonNumber(std::string& out, double value) {
    // JSON has no notation for infinity or NaN, and writing them as text would make the whole line
    // unreadable to a parser.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char digits[32];
    // Without a format or precision, to_chars gives the shortest text that reads back as the same
    // double, and ignores the locale: 0.1 stays 0.1 and 3.0 becomes 3. The buffer holds the
    // longest such result.
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

namespace {

// Builds the whole object for one tick, without a line end. The top-level JsonFields stays in use
// throughout: Name writes a key, and the nested array or object is then appended straight to the
// same string before the next key follows.
void AppendTraceLine(std::string& out, std::int64_t tick, const TMainForm& form) {
    out += '{';
    JsonFields top(out);
    top.Field("Tick", static_cast<long long>(tick));
    top.Field("Scene", form.Scene);
    top.Field("ScrollX", form.SpriteEngine.PosX);
    top.Field("ScrollY", form.SpriteEngine.PosY);
    // There may be no lobby; Host is then false, LocalPlayer 0, the player list empty and every
    // sent count 0, so the keys stay the same for a reader.
    const TDXPlayForm* lobby = form.Lobby();
    top.Field("Host", lobby && lobby->IsHost());
    top.Field("LocalPlayer", static_cast<long long>(lobby ? lobby->LocalPlayer() : 0));
    top.Name("Players");
    out += '[';
    if (lobby && lobby->DXPlay() && lobby->SessionOpen()) {
        bool first = true;
        for (const auto& player : lobby->DXPlay()->Players()) {
            if (!first) out += ',';
            first = false;
            out += '{';
            JsonFields p(out);
            p.Field("Number", static_cast<long long>(player.Id));
            p.Field("Name", std::string_view(player.Name));
            out += '}';
        }
    }
    out += ']';
    // The records this machine has sent so far, by kind.
    top.Name("Sent");
    out += '{';
    {
        JsonFields sent(out);
        static constexpr std::pair<NetMessageKind, const char*> kinds[] = {{nmChat, "Chat"},
                                                                           {nmUnitAnnounce, "UnitAnnounce"},
                                                                           {nmHitPoints, "HitPoints"},
                                                                           {nmItem, "Item"},
                                                                           {nmAmmo, "Ammo"},
                                                                           {nmScoreChange, "ScoreChange"},
                                                                           {nmNotice, "Notice"},
                                                                           {nmUnitState, "UnitState"},
                                                                           {nmOccupation, "Occupation"}};
        // All the kinds are written even at zero, in the table's order, which keeps lines
        // comparable from tick to tick.
        for (const auto& [kind, name] : kinds)
            sent.Field(name, static_cast<long long>(lobby ? lobby->SentRecords(kind) : 0));
    }
    out += '}';
    top.Name("Form");
    AppendFormFields(out, form);
    top.Name("Sprites");
    AppendSprites(out, form.SpriteEngine);
    top.Name("FixedSprites");
    AppendSprites(out, form.SpriteEngine_fixed);
    // While Tab is held: the scoreboard's rows as the screen shows them.
    if (form.ScoreboardShown) {
        // This key is missing altogether while the scoreboard is hidden, unlike ConnectionLines,
        // which is written as an empty array when nobody is silent.
        top.Name("Scoreboard");
        out += '[';
        bool first = true;
        // The rows own their strings, so the views taken below stay valid for the loop although
        // the entries they were made from are already gone.
        for (const ScoreboardRow& row : ScoreboardRows(form.ScoreboardEntries())) {
            if (!first) out += ',';
            first = false;
            out += '{';
            JsonFields r(out);
            r.Field("Number", static_cast<long long>(row.Id));
            r.Field("Name", std::string_view(row.Name));
            r.Field("Side", std::string_view(row.Side));
            r.Field("Unit", std::string_view(row.Unit));
            r.Field("Score", static_cast<long long>(row.Score));
            r.Field("Kills", static_cast<long long>(row.Kills));
            r.Field("Deaths", static_cast<long long>(row.Deaths));
            r.Field("RoundTrip", std::string_view(row.RoundTrip));
            r.Field("Link", std::string_view(row.Link));
            out += '}';
        }
        out += ']';
    }
    top.Name("ConnectionLines");
    out += '[';
    bool firstLine = true;
    for (const std::string& line : SilenceLines(form.ScoreboardEntries())) {
        if (!firstLine) out += ',';
        firstLine = false;
        AppendJsonString(out, line);
    }
    out += ']';
    out += '}';
}

}  // namespace

std::string TraceLine(std::int64_t tick, const TMainForm& form) {
    std::string out;
    // The reservation is only an estimate to spare reallocations: ten sprites in the two engines
    // together reserve 1856 bytes, and a longer line simply grows the string.
    out.reserve(256 + 160 * static_cast<std::size_t>(form.SpriteEngine.Count() + form.SpriteEngine_fixed.Count()));
    AppendTraceLine(out, tick, form);
    return out;
}

TraceWriter::TraceWriter(const std::filesystem::path& file)
    : file_(file, std::ios::binary | std::ios::trunc), out_(&file_) {
    // An existing trace is emptied on opening, and a file that can't be opened stops construction
    // here, so no writer exists without an open file. Binary mode keeps each line end a single
    // byte on every platform.
    if (!file_) throw std::runtime_error("cannot write the trace " + file.string());
}

void TraceWriter::Write(std::int64_t tick, const TMainForm& form) {
    // The line is built in a buffer kept from one tick to the next, and written whole.
    line_.clear();
    AppendTraceLine(line_, tick, form);
    line_ += '\n';
    out_->write(line_.data(), static_cast<std::streamsize>(line_.size()));
    // Flushing comes before the test so that a failure held back by buffering, such as a full
    // disk, is reported with the tick it happened on; it also hands each finished line to the
    // system before the game goes on.
    out_->flush();
    if (!*out_) throw std::runtime_error("the trace could not be written after tick " + std::to_string(tick));
}

}  // namespace kv
