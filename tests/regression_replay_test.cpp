// The regression replays: scripted games kept in tests/replays/ with the digests of the
// traces they give. A change to what any rule does changes a digest; the test names the
// first tick that differs, and scripts/replay-diff the field. A change meant to alter a
// rule records them again (scripts/record-regression-replays) in the same commit.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/program_runner.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using test::ProgramFolder;

const fs::path kReplays = fs::path(KV_TEST_SOURCE_DIR) / "replays";

std::string Fnv1a(std::string_view bytes) {
    std::uint64_t h = 0xCBF29CE484222325ULL;
    for (const char c : bytes) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001B3ULL;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct KeptReplay {
    std::string name;
    std::string digest;
};

std::vector<KeptReplay> KeptReplays() {
    std::vector<KeptReplay> kept;
    std::istringstream in(ReadAll(kReplays / "digests.txt"));
    for (KeptReplay r; in >> r.name >> r.digest;) kept.push_back(r);
    return kept;
}

// The first tick whose line digest is not the kept one, as "tick N", or why none is named.
std::string FirstDifferingTick(const std::string& trace, const fs::path& keptDigests) {
    std::istringstream kept(ReadAll(keptDigests));
    std::size_t start = 0;
    for (std::string tick, digest; kept >> tick >> digest;) {
        const std::size_t end = trace.find('\n', start);
        if (end == std::string::npos) return "the replay stops before tick " + tick;
        if (Fnv1a(std::string_view(trace).substr(start, end - start)) != digest) return "tick " + tick;
        start = end + 1;
    }
    return start < trace.size() ? "the replay runs on past the kept ticks" : "no single tick (the whole file differs)";
}

TEST(RegressionReplay, EachKeptReplayGivesItsKeptTraceDigest) {
    const auto kept = KeptReplays();
    ASSERT_EQ(kept.size(), 2u) << "tests/replays/digests.txt names the two kept replays";
    for (const auto& replay : kept) {
        SCOPED_TRACE(replay.name);
        ProgramFolder folder(replay.name.substr(0, replay.name.find('.')));
        const fs::path trace = folder.File("trace.jsonl");
        ASSERT_EQ(folder.Run({"--replay", (kReplays / replay.name).string(), "--trace", trace.string()}), 0)
            << folder.Output();
        const std::string text = ReadAll(trace);
        ASSERT_FALSE(text.empty());
        const fs::path digests = kReplays / (replay.name.substr(0, replay.name.find('.')) + ".digests");
        EXPECT_EQ(Fnv1a(text), replay.digest)
            << "the first difference is at " << FirstDifferingTick(text, digests) << "; scripts/replay-diff "
            << digests.string() << " " << trace.string() << " says so again, and against a trace of the build "
            << "before this change it names the field";
    }
}

// A replay's header tells a later format from a file that is no replay at all.
TEST(RegressionReplay, AReplayOfALaterFormatOrNoReplayIsRefusedWithItsReason) {
    struct Case {
        std::string text;
        std::string says;
    } cases[] = {
        {"KVREPLAY 2\nbegin\n", "written by a later version of the game"},
        {"PNG\n", "is not a replay of this game"},
        {"KVREPLAY 1\nbegin\n0 Z\n", "line 3"},
    };
    for (const auto& c : cases) {
        ProgramFolder folder("refused");
        const fs::path replay = folder.Write("game.kvr", c.text);
        EXPECT_EQ(folder.Run({"--replay", replay.string()}), 2) << c.text;
        EXPECT_NE(folder.Output().find(c.says), std::string::npos) << folder.Output();
    }
}

}  // namespace
}  // namespace kv
