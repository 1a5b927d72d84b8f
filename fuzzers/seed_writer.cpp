// Writes the fuzzers' binary seeds: records, session streams, a small image list, cut
// map files and enciphered server data, all made with the game's own encoders from the
// data files of the build, so that no binary file has to live in the repository.
//
//   kv_fuzz_seeds OUT_FOLDER DATA_FOLDER
//
// makes OUT_FOLDER/<harness>/<seed> for every harness that needs binary seeds.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/login.h"
#include "net/messages.h"
#include "platform/asset_files.h"
#include "platform/byte_order.h"
#include "platform/cipher.h"
#include "platform/lan_discovery.h"
#include "platform/tcp_wire.h"
#include "support/fuzz_machine.h"
#include "world/map_file.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

fs::path outFolder;

void Seed(std::string_view harness, std::string_view name, const Bytes& bytes) {
    const fs::path folder = outFolder / harness;
    fs::create_directories(folder);
    kv::fuzz::WriteFile(folder / name, bytes);
}

void Append(Bytes& to, const Bytes& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

// --- game records -------------------------------------------------------------------

// The steps the game-records harness reads (see game_records_fuzz.cpp).
struct Steps {
    Bytes bytes;
    // receiver 0 = the host, 1 = the guest; from: 0 the other, 1 itself, 2 the number given.
    Steps& Record(int receiver, int from, const kv::NetMessage& message, std::uint32_t number = 0) {
        bytes.push_back(static_cast<std::uint8_t>(receiver << 2 | from << 3));
        if (from == 2) kv::AppendUint32LE(bytes, number);
        const Bytes record = kv::EncodeMessage(message);
        kv::AppendUint16LE(bytes, static_cast<std::uint16_t>(record.size()));
        Append(bytes, record);
        return *this;
    }
    Steps& Tick() {
        bytes.push_back(2);
        return *this;
    }
    Steps& Pump() {
        bytes.push_back(3);
        return *this;
    }
};

void GameRecordSeeds() {
    kv::fuzz::Battle battle;
    const std::int32_t host = battle.Host().Id();
    const std::int32_t guest = battle.Guest().Id();
    const kv::UnitAnnounceMessage announce = kv::JoinUnitAnnounce(guest, 1, 40);
    kv::UnitStateMessage state;
    state.Unit = announce.Unit;
    state.Unit.MoveTicks = 3;
    state.Unit.ControlFlags = 0x5;
    state.AimOffsetX = 12;
    state.AimOffsetY = -7;

    // Each kind once, from the machine it normally comes from.
    Seed("game_records_fuzz", "announce", Steps{}.Record(0, 0, announce).Tick().bytes);
    Seed("game_records_fuzz", "state", Steps{}.Tick().Tick().Record(0, 0, state).Tick().bytes);
    Seed("game_records_fuzz", "hit_points", Steps{}.Record(1, 0, kv::HitPointsMessage{20, true, guest}).Tick().bytes);
    Seed("game_records_fuzz", "ammo", Steps{}.Record(1, 0, kv::AmmoMessage{3, 1, 50, true, guest}).bytes);
    Seed("game_records_fuzz", "score", Steps{}.Record(1, 0, kv::ScoreChangeMessage{10, guest}).bytes);
    Seed("game_records_fuzz", "items",
         Steps{}
             .Record(1, 0, kv::ItemMessage{2, 500, 2600, 7, true})
             .Tick()
             .Record(1, 0, kv::ItemMessage{2, 500, 2600, 7, false})
             .Tick()
             .bytes);
    Seed("game_records_fuzz", "occupation", Steps{}.Record(1, 0, kv::OccupationMessage{5, 9}).bytes);
    Seed("game_records_fuzz", "chat", Steps{}.Record(0, 0, kv::ChatMessage{"こんにちは, hello"}).bytes);
    Seed("game_records_fuzz", "notice", Steps{}.Record(1, 0, kv::NoticeMessage{"B は A に撃墜された"}).bytes);
    // Verdicts from a player who is not the host, a record from a number nobody has, and
    // the host's own sends coming back to it.
    Seed("game_records_fuzz", "not_from_host",
         Steps{}
             .Record(0, 0, kv::HitPointsMessage{0, false, host})
             .Record(0, 0, kv::ScoreChangeMessage{-5, host})
             .bytes);
    const kv::UnitAnnounceMessage stranger = kv::JoinUnitAnnounce(77, 3, 0);
    kv::UnitStateMessage strangerState;
    strangerState.Unit = stranger.Unit;
    Seed("game_records_fuzz", "stranger",
         Steps{}
             .Record(0, 2, stranger, 77)
             .Tick()
             .Record(0, 2, strangerState, 77)
             .Record(1, 2, kv::ChatMessage{"?"}, 77)
             .Tick()
             .bytes);
    Seed("game_records_fuzz", "self",
         Steps{}
             .Record(0, 1, kv::ItemMessage{0, 415, 2550, 1, true})
             .Record(0, 1, kv::HitPointsMessage{150, true, host})
             .Pump()
             .Tick()
             .Tick()
             .bytes);
}

// --- session streams ----------------------------------------------------------------

void StreamSeed(std::string_view name, std::uint8_t piece, const std::vector<Bytes>& frames) {
    Bytes stream{piece};
    for (const Bytes& frame : frames) Append(stream, frame);
    Seed("tcp_frames_fuzz", name, stream);
}

void StreamSeeds() {
    using namespace kv::tcpwire;
    const Hello hello{std::string(kv::SessionApplicationId), ProtocolVersion, 50123, "プレイヤー"};
    Welcome welcome;
    welcome.You = 3;
    welcome.Token = 0x0123456789ABCDEFull;
    welcome.LastNumber = 3;
    welcome.SessionName = "Korvastel";
    welcome.Members = {{1, "A", "", 1944}, {2, "B", "192.168.1.20", 50200}};
    const Announce announce{3, 0x0123456789ABCDEFull, "C", "10.0.0.7", 50300};
    const Meet meet{3, 0x0123456789ABCDEFull};
    const Bytes record = kv::EncodeMessage(kv::JoinUnitAnnounce(3, 2, 0));

    StreamSeed("join_newcomer", 0, {Encode(hello), MakeFrame(FrameType::Ready), MakeFrame(FrameType::Data, record)});
    StreamSeed("join_host", 0, {Encode(welcome), Encode(announce), MakeFrame(FrameType::KeepAlive)});
    StreamSeed("keep_alives", 2, {Encode(KeepAlive{false, 0x01020304}), Encode(KeepAlive{true, 0xFFFFFFF0})});
    StreamSeed("meet", 3, {Encode(meet), MakeFrame(FrameType::Accept), MakeFrame(FrameType::Leave)});
    StreamSeed("refuse", 1, {EncodeRefuse("The session is full")});
    StreamSeed("data", 7,
               {MakeFrame(FrameType::Data, kv::EncodeMessage(kv::ChatMessage{"gg"})),
                MakeFrame(FrameType::Data, kv::EncodeMessage(kv::OccupationMessage{1, 2}))});
}

// --- datagrams of the local network -------------------------------------------------

void LanSeeds() {
    using namespace kv::lanwire;
    Seed("lan_datagram_fuzz", "query", Encode(Query{0xA1B2C3D4}));
    kv::LanGame game;
    game.SessionName = "土曜の部";
    game.HostName = "mio-pc";
    game.Players = 3;
    game.Limit = 16;
    game.Protocol = kv::tcpwire::ProtocolVersion;
    game.Version = "0.1.0";
    game.Port = 1944;
    Seed("lan_datagram_fuzz", "answer", Encode(Answer{7, game}));
    game.SessionName.clear();
    game.HostName.clear();
    game.Version.clear();
    Seed("lan_datagram_fuzz", "answer_no_texts", Encode(Answer{0, game}));
}

// --- the session's state machine ----------------------------------------------------

// The steps the session-core harness reads (see session_core_fuzz.cpp); member numbers
// are written as the harness reads them, 1 to 24.
struct CoreSteps {
    Bytes bytes;
    CoreSteps& Op(std::uint8_t op, std::initializer_list<std::uint8_t> args = {}) {
        bytes.push_back(op);
        bytes.insert(bytes.end(), args);
        return *this;
    }
    static std::uint8_t Id(std::uint32_t id) { return static_cast<std::uint8_t>(id - 1); }
    CoreSteps& Host(std::uint32_t self) { return Op(0, {static_cast<std::uint8_t>(self - 1)}); }
    // Welcomed as the next number after members 1..n, the host being member `host`.
    CoreSteps& Join(int n, int host, std::uint8_t epoch) {
        const auto mask = static_cast<std::uint16_t>((1u << n) - 1);
        return Op(1, {static_cast<std::uint8_t>(mask), static_cast<std::uint8_t>(mask >> 8),
                      static_cast<std::uint8_t>(host - 1), 0, static_cast<std::uint8_t>(epoch - 1)});
    }
    CoreSteps& Up(std::uint32_t peer) { return Op(2, {Id(peer)}); }
    CoreSteps& Down(std::uint32_t peer, bool goodbye) { return Op(3, {Id(peer), goodbye}); }
    // A record over the link of `peer`, from `from`, to the local member.
    CoreSteps& Data(std::uint32_t peer, std::uint32_t from, std::uint8_t seq, std::string_view record) {
        Op(4, {Id(peer), static_cast<std::uint8_t>(from == peer ? 0 : 1)});
        if (from != peer) bytes.push_back(Id(from));
        bytes.push_back(seq);
        bytes.push_back(static_cast<std::uint8_t>(record.size()));
        bytes.insert(bytes.end(), record.begin(), record.end());
        return *this;
    }
    // A record over the link of `peer` for another member, to be passed on.
    CoreSteps& Relay(std::uint32_t peer, std::uint32_t to, std::uint8_t seq, std::string_view record) {
        Op(4, {Id(peer), 2, Id(to), seq, static_cast<std::uint8_t>(record.size())});
        bytes.insert(bytes.end(), record.begin(), record.end());
        return *this;
    }
    CoreSteps& Ack(std::uint32_t peer, std::uint8_t upto) { return Op(5, {Id(peer), 0, upto}); }
    // The host's list from `peer` (the host), members 1..24 by mask, ourselves included.
    CoreSteps& List(std::uint32_t peer, std::uint8_t seq, std::uint8_t epoch, std::uint8_t last, std::uint32_t mask) {
        return Op(6,
                  {Id(peer), 8, seq, epoch, last, static_cast<std::uint8_t>(mask), static_cast<std::uint8_t>(mask >> 8),
                   static_cast<std::uint8_t>(mask >> 16), static_cast<std::uint8_t>(mask >> 24)});
    }
    CoreSteps& Links(std::uint32_t peer, std::uint8_t version, std::uint32_t mask) {
        return Op(7, {Id(peer), 0, version, static_cast<std::uint8_t>(mask), static_cast<std::uint8_t>(mask >> 8),
                      static_cast<std::uint8_t>(mask >> 16), static_cast<std::uint8_t>(mask >> 24)});
    }
    CoreSteps& Wait(std::uint16_t ms) {
        return Op(9, {static_cast<std::uint8_t>(ms), static_cast<std::uint8_t>(ms >> 8)});
    }
    CoreSteps& SendAll(std::uint8_t size) { return Op(10, {0, size}); }
    CoreSteps& SendTo(std::uint32_t to, std::uint8_t size) { return Op(10, {1, Id(to), size}); }
    CoreSteps& Admit() { return Op(11, {0}); }
};

void SessionCoreSeeds() {
    constexpr std::string_view harness = "session_core_fuzz";
    // The host admits a newcomer: its list goes out, the newcomer acknowledges it and
    // both exchange records.
    Seed(harness, "host_admits",
         CoreSteps{}.Host(1).Up(2).Admit().Ack(2, 1).SendAll(20).Data(2, 2, 1, "hello").Ack(2, 2).Wait(600).bytes);
    // A newcomer (3) welcomed by host 1 beside member 2: the host's list confirms it,
    // records come from both, a link to member 2 breaks and comes back, what was sent
    // again is taken once.
    Seed(harness, "member_reconnects",
         CoreSteps{}
             .Join(2, 1, 2)
             .Up(1)
             .Up(2)
             .List(1, 1, 3, 3, 0b111)
             .Data(1, 1, 2, "one")
             .Data(2, 2, 1, "two")
             .SendTo(2, 9)
             .Down(2, false)
             .Wait(3500)
             .Up(2)
             .Data(2, 2, 1, "two")
             .Data(2, 2, 2, "three")
             .Ack(2, 1)
             .bytes);
    // Member 3 reaches member 2 only through the host: reports name the way, records are
    // passed on both ways.
    Seed(harness, "relay",
         CoreSteps{}
             .Join(2, 1, 2)
             .Up(1)
             .List(1, 1, 3, 3, 0b111)
             .Links(1, 1, 0b110)
             .SendTo(2, 30)
             .Data(1, 2, 1, "via host")
             .Relay(1, 2, 1, "passed")
             .Wait(1200)
             .bytes);
    // The first finding: a later list naming member 2, which an earlier one let go, must
    // not bring it back (tests/session_core_test.cpp has it too).
    Seed(harness, "found_left_member_listed_again",
         CoreSteps{}.Join(2, 1, 2).Up(1).List(1, 1, 3, 3, 0b101).List(1, 2, 4, 3, 0b111).bytes);
    // The host goes silent: the lowest survivor takes over and lists the rest.
    Seed(harness, "host_leaves",
         CoreSteps{}
             .Join(3, 1, 3)
             .Up(1)
             .Up(2)
             .Up(3)
             .List(1, 1, 4, 4, 0b1111)
             .Down(1, true)
             .Wait(1000)
             .Data(2, 2, 1, "new host")
             .Wait(30000)
             .bytes);
}

// --- the image list -----------------------------------------------------------------

// A few of the build's smallest pictures, so the seed stays small but has the kinds of
// picture the game ships: with and without patterns and transparency.
void ImageListSeeds(const fs::path& data) {
    std::vector<kv::ImageRecord> all = kv::DecodeImageList(kv::ReadWholeFile(data / "img.dat"));
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.png.size() < b.png.size(); });
    std::vector<kv::ImageRecord> picked;
    auto pick = [&](auto wanted) {
        for (const auto& record : all) {
            const bool taken = std::any_of(picked.begin(), picked.end(),
                                           [&](const auto& p) { return p.name == record.name; });
            if (!taken && wanted(record)) {
                picked.push_back(record);
                return;
            }
        }
    };
    pick([](const kv::ImageRecord& r) { return r.transparent && r.patternWidth > 0; });
    pick([](const kv::ImageRecord& r) { return !r.transparent && r.patternWidth > 0; });
    pick([](const kv::ImageRecord& r) { return r.transparent && r.patternWidth == 0; });
    pick([](const kv::ImageRecord& r) { return !r.transparent && r.patternWidth == 0; });
    Seed("image_list_fuzz", "small_list", kv::EncodeImageList(picked));
    for (std::size_t i = 0; i < picked.size(); ++i)
        Seed("image_list_fuzz", "picture_" + std::to_string(i), kv::EncodeImageList({picked[i]}));
    Seed("image_list_fuzz", "empty_list", kv::EncodeImageList({}));
    // A finding kept as a seed: the terrain picture "MAP" whose PNG header claims
    // 65,535 x 65,535 pixels (the harness puts the checksums right) had the decoder ask
    // for gigabytes before it failed. It must be refused from the header alone.
    if (!picked.empty()) {
        kv::ImageRecord huge = picked.front();
        huge.name = "MAP";
        huge.transparent = false;
        huge.patternWidth = huge.patternHeight = 300;
        for (std::size_t at : {16u, 20u}) {  // the IHDR width and height, big-endian
            huge.png.at(at) = 0;
            huge.png.at(at + 1) = 0;
            huge.png.at(at + 2) = 0xFF;
            huge.png.at(at + 3) = 0xFF;
        }
        Seed("image_list_fuzz", "huge_picture", kv::EncodeImageList({huge}));
    }
}

// --- the map file -------------------------------------------------------------------

void MapSeeds(const fs::path& data) {
    const Bytes map = kv::ReadWholeFile(data / "front1.map");
    // Cut after the tile grid: everything the game looks at, and a short file.
    Seed("map_file_fuzz", "up_to_grid", Bytes(map.begin(), map.begin() + kv::MapData::PointOffset));
    Seed("map_file_fuzz", "half_grid", Bytes(map.begin(), map.begin() + kv::MapData::GridOffset + 450));
    Seed("map_file_fuzz", "signature", Bytes(map.begin(), map.begin() + kv::MapData::SignatureSize));
}

// --- the wave lists -----------------------------------------------------------------

// A RIFF WAVE of 8-bit mono PCM: the smallest recording the sound device takes.
Bytes Wave(int samples, std::uint32_t rate) {
    Bytes wav;
    auto text = [&](const char* t) { wav.insert(wav.end(), t, t + 4); };
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) wav.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    auto u16 = [&](std::uint16_t v) {
        for (int i = 0; i < 2; ++i) wav.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    text("RIFF");
    u32(36 + static_cast<std::uint32_t>(samples));
    text("WAVE");
    text("fmt ");
    u32(16);
    u16(1);  // PCM
    u16(1);  // mono
    u32(rate);
    u32(rate);
    u16(1);
    u16(8);
    text("data");
    u32(static_cast<std::uint32_t>(samples));
    for (int i = 0; i < samples; ++i) wav.push_back(static_cast<std::uint8_t>(128 + (i % 16 < 8 ? 40 : -40)));
    return wav;
}

void WaveListSeeds() {
    Seed("wave_list_fuzz", "two_sounds",
         kv::EncodeWaveList({{"shot", false, 4, Wave(200, 22050)}, {"MUSIC1", true, 0, Wave(64, 11025)}}));
    Seed("wave_list_fuzz", "one_sound", kv::EncodeWaveList({{"bomb", false, 1000, Wave(16, 44100)}}));
}

// --- the server data ----------------------------------------------------------------

std::string Base64(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t v = 0;
        for (std::size_t j = 0; j < 3; ++j) v = v << 8 | (j < n ? static_cast<std::uint8_t>(bytes[i + j]) : 0u);
        for (std::size_t j = 0; j < 4; ++j) out += j <= n ? alphabet[(v >> (18 - 6 * j)) & 63] : '=';
    }
    return out;
}

// In 8-bit cipher feedback each key byte depends only on the cipher bytes before it, so
// deciphering what has been enciphered so far, one byte longer, gives the next key byte.
std::string Encipher(std::string_view plain, std::string_view key) {
    std::string cipher;
    for (char c : plain) {
        const std::string keystream = kv::DecipherBlowfishCfb8(cipher + '\0', key);
        cipher += static_cast<char>(c ^ keystream.back());
    }
    return cipher;
}

void ServerDataSeeds() {
    auto seed = [](std::string_view name, std::string_view key, std::string_view address) {
        Bytes bytes{static_cast<std::uint8_t>(key.size())};
        bytes.insert(bytes.end(), key.begin(), key.end());
        const std::string data = Base64(Encipher(address, key));
        bytes.insert(bytes.end(), data.begin(), data.end());
        Seed("server_data_fuzz", name, bytes);
    };
    seed("dotted", "a key text", "203.0.113.9");
    seed("not_dotted", "another key", "game.example.org");
    seed("empty_key", "", "192.0.2.1");
    // The login answer's start command, under the key its harness uses.
    const std::string data = Base64(Encipher("198.51.100.4", "fuzzing key text"));
    const std::string answer = "CMD_MES,\"ようこそ\"\r\nCMD_START," + data + "\r\n";
    Seed("login_answer_fuzz", "start", Bytes(answer.begin(), answer.end()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kv_fuzz_seeds OUT_FOLDER DATA_FOLDER\n");
        return 2;
    }
    try {
        outFolder = argv[1];
        const fs::path data = argv[2];
        GameRecordSeeds();
        StreamSeeds();
        LanSeeds();
        SessionCoreSeeds();
        ImageListSeeds(data);
        MapSeeds(data);
        ServerDataSeeds();
        WaveListSeeds();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kv_fuzz_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
