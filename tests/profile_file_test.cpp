/*
 * Checks an INI-style settings file first in memory and then on disk. In memory, FromText parses a
 * string, Get looks up a value, Set changes one entry and Text gives back the whole file, so a
 * change can be compared byte for byte. On disk, the same rules are reached through
 * ReadProfileString, WriteProfileString and WriteProfileStrings, inside throwaway folders that are
 * removed afterwards. The two directions treat trouble differently: a read answers nullopt when
 * the file is missing or unusable, while a refused write throws ProfileFileError and must leave
 * what was there untouched.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "platform/profile_file.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// One parse and one lookup. An expected nullopt means the key is not found, which differs from an
// empty string: "K=" is found and holds "".
struct Lookup {
    const char* what;
    std::string text;
    const char* section;
    const char* key;
    std::optional<std::string> expected;
};

// Each row isolates one parsing rule. In "first section wins" the lookup settles on the first [S],
// which holds only A, so the K=2 under the second [S] is not found and the answer is nullopt.
const Lookup kLookups[] = {
    {"letter case of names", "[system]\r\nEightBit=0\r\n", "SYSTEM", "EIGHTBIT", "0"},
    {"blanks round names and value", "  [ SYSTEM ]  \r\n\t KEY \t=  a b \t\r\n", "SYSTEM", "KEY", "a b"},
    {"double quotes dropped", "[S]\r\nK=\" a \"\r\n", "S", "K", " a "},
    {"single quotes dropped", "[S]\r\nK='x'\r\n", "S", "K", "x"},
    {"unmatched quotes kept", "[S]\r\nK=\"x'\r\n", "S", "K", "\"x'"},
    {"lone quote kept", "[S]\r\nK=\"\r\n", "S", "K", "\""},
    {"value holds '='", "[S]\r\nK=a=b\r\n", "S", "K", "a=b"},
    {"empty value", "[S]\r\nK=\r\n", "S", "K", ""},
    {"first key wins", "[S]\r\nK=1\r\nk=2\r\n", "S", "K", "1"},
    {"first section wins", "[S]\r\nA=1\r\n[T]\r\n[S]\r\nK=2\r\n", "S", "K", std::nullopt},
    {"key of another section", "[T]\r\nK=1\r\n[S]\r\n", "S", "K", std::nullopt},
    {"key before any section", "K=1\r\n[S]\r\n", "S", "K", std::nullopt},
    {"comment line", "[S]\r\n;K=1\r\n", "S", "K", std::nullopt},
    {"line without '='", "[S]\r\nK\r\n", "S", "K", std::nullopt},
    {"unclosed bracket is no section", "[S\r\nK=1\r\n", "S", "K", std::nullopt},
    {"text after the bracket", "[S] ; note\r\nK=1\r\n", "S", "K", "1"},
    {"LF line ends", "[S]\nA=1\nK=2\n", "S", "K", "2"},
    {"CR line ends", "[S]\rA=1\rK=2", "S", "K", "2"},
    {"byte-order mark", "\xEF\xBB\xBF[S]\r\nK=1\r\n", "S", "K", "1"},
    {"UTF-8 value", "[S]\r\nK=隼（日本軍）\r\n", "S", "K", "隼（日本軍）"},
    {"empty file", "", "S", "K", std::nullopt},
};

TEST(ProfileFileTest, ReadsTheWayWindowsDoes) {
    for (const Lookup& t : kLookups) {
        // The row's description is printed on failure, since every row shares this one line and
        // the loop goes on after a mismatch.
        EXPECT_EQ(ProfileFile::FromText(t.text).Get(t.section, t.key), t.expected) << t.what;
    }
}

TEST(ProfileFileTest, WritingChangesOnlyTheOneEntry) {
    // The text has LF line ends and blanks round one '=' on purpose, so the comparison below also
    // shows what a rewrite normalises.
    const std::string original =
        "; written by hand\n"
        "[SYSTEM]\n"
        "PlayerName = Old \n"
        "; keep me\n"
        "\n"
        "[OTHER]\n"
        "X=1\n";
    ProfileFile file = ProfileFile::FromText(original);
    file.Set("system", "PLAYERNAME", "New");  // the key keeps its own spelling
    file.Set("SYSTEM", "FIRST", "0");         // goes after the section's last line, not after the blank
    file.Set("OTHER", "Y", "2");
    // WEB does not exist yet, so this adds a section at the end, with a blank line put before its
    // header.
    file.Set("WEB", "HOME", "http://example.invalid/");
    // Every line comes out with CRLF, even those no Set touched. The changed entry loses its
    // blanks ("PlayerName = Old " becomes "PlayerName=New"), while comments, blank lines and the
    // order of sections stay.
    EXPECT_EQ(file.Text(),
              "; written by hand\r\n"
              "[SYSTEM]\r\n"
              "PlayerName=New\r\n"
              "; keep me\r\n"
              "FIRST=0\r\n"
              "\r\n"
              "[OTHER]\r\n"
              "X=1\r\n"
              "Y=2\r\n"
              "\r\n"
              "[WEB]\r\n"
              "HOME=http://example.invalid/\r\n");
    EXPECT_EQ(ProfileFile::FromText(file.Text()).Get("SYSTEM", "FIRST"), "0");
}

TEST(ProfileFileTest, AnEmptyFileGetsItsFirstSection) {
    ProfileFile file;
    file.Set("SYSTEM", "FIRST", "0");
    // No blank line comes before the very first header, unlike a section added after existing
    // text.
    EXPECT_EQ(file.Text(), "[SYSTEM]\r\nFIRST=0\r\n");
    // A file holding only the byte-order mark counts as empty, but the mark must stay in front of
    // the new header.
    ProfileFile withMark = ProfileFile::FromText("\xEF\xBB\xBF");
    withMark.Set("S", "K", "v");
    EXPECT_EQ(withMark.Text(), "\xEF\xBB\xBF[S]\r\nK=v\r\n");
}

// Anything that would split a line or read back as another key would corrupt the file.
TEST(ProfileFileTest, RefusesWhatCannotBeStoredInOneLine) {
    struct Bad {
        const char* section;
        const char* key;
        std::string value;
    };
    // Each row would read back wrongly if it were stored. The first would become K=a followed by a
    // separate EIGHTBIT=0, and key "K=X" with value "v" would give "K=X=v", which reads as key K
    // with value "X=v".
    const Bad bad[] = {
        {"S", "K", "a\r\nEIGHTBIT=0"},
        {"S", "K", "a\nb"},
        {"S", "K", std::string("a\0b", 3)},
        {"S", "K=X", "v"},
        {"S", ";K", "v"},
        {"S", "[K", "v"},
        {"S]", "K", "v"},
        {"", "K", "v"},
        {"S", " ", "v"},
        {"S\n", "K", "v"},
    };
    for (const Bad& b : bad) {
        ProfileFile file = ProfileFile::FromText("[S]\r\nK=old\r\n");
        EXPECT_THROW(file.Set(b.section, b.key, b.value), ProfileFileError) << b.section << " " << b.key;
        // Set has to refuse before it edits anything; a throw halfway through would leave the
        // object holding a damaged text.
        EXPECT_EQ(file.Text(), "[S]\r\nK=old\r\n");
    }
}

class ProfileFileOnDisk : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so the pattern must be a writable string
        // that ends in them, and afterwards it holds the real folder name.
        std::string pattern = (fs::temp_directory_path() / "kv_profile_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Contents(const fs::path& path) const {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // Counts the direct children of the folder. A temporary file left beside the settings file
    // would raise the count above one.
    std::size_t Entries() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
    }

    fs::path dir_;
};

TEST_F(ProfileFileOnDisk, WritesReadBackAndLeaveNoTemporaryFile) {
    const fs::path path = dir_ / "Korvastel.ini";
    EXPECT_EQ(ReadProfileString(path, "SYSTEM", "FIRST"), std::nullopt);  // no file yet
    // The three writes cover making the file, replacing a value in it and adding a second key, so
    // FIRST must end as 0 and appear once.
    WriteProfileString(path, "SYSTEM", "FIRST", "1");
    WriteProfileString(path, "SYSTEM", "FIRST", "0");
    WriteProfileString(path, "SYSTEM", "BGD", "1");
    EXPECT_EQ(ReadProfileString(path, "system", "first"), "0");
    EXPECT_EQ(Contents(path), "[SYSTEM]\r\nFIRST=0\r\nBGD=1\r\n");
    EXPECT_EQ(Entries(), 1u);
}

TEST_F(ProfileFileOnDisk, AFailedWriteSaysWhereAndWhyAndChangesNothing) {
    const fs::path missingFolder = dir_ / "no such folder" / "Korvastel.ini";
    try {
        WriteProfileString(missingFolder, "SYSTEM", "FIRST", "0");
        FAIL() << "the write into a missing folder succeeded";
    } catch (const ProfileFileError& e) {
        // The message must carry the full path as well as the system's reason, so that a player
        // can tell which folder is at fault.
        EXPECT_NE(std::string(e.what()).find(missingFolder.string()), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("No such file"), std::string::npos) << e.what();
    }

    // A file that cannot be read is never replaced: the settings in it would be lost.
    const fs::path unreadable = dir_ / "Korvastel.ini";
    // A directory under the file's own name makes reading fail whoever runs the test; permission
    // bits would not stop root.
    fs::create_directory(unreadable);
    EXPECT_THROW(WriteProfileString(unreadable, "SYSTEM", "FIRST", "0"), ProfileFileError);
    EXPECT_TRUE(fs::is_directory(unreadable));
    EXPECT_EQ(ReadProfileString(unreadable, "SYSTEM", "FIRST"), std::nullopt);
    EXPECT_EQ(Entries(), 1u);  // and no temporary file was left behind
}

TEST_F(ProfileFileOnDisk, AnOversizedFileIsNeitherReadNorOverwritten) {
    const fs::path path = dir_ / "huge.ini";
    {
        std::ofstream out(path, std::ios::binary);
        // The wanted entry comes first and the padding is a comment line of MaxFileSize
        // characters. The file is therefore well formed and over the limit by its other bytes, so
        // only the size can be the reason for refusing it.
        out << "[SYSTEM]\r\nFIRST=0\r\n;" << std::string(ProfileFile::MaxFileSize, 'x') << "\r\n";
    }
    const auto size = fs::file_size(path);
    EXPECT_THROW(ProfileFile::Load(path), ProfileFileError);
    EXPECT_EQ(ReadProfileString(path, "SYSTEM", "FIRST"), std::nullopt);
    EXPECT_THROW(WriteProfileString(path, "SYSTEM", "FIRST", "1"), ProfileFileError);
    EXPECT_EQ(fs::file_size(path), size);
}

// Several entries in one rewrite leave the very bytes that as many single writes leave,
// whatever the file held before.
TEST(ProfileFileWrite, SeveralEntriesInOneRewriteLeaveWhatOneWriteEachWould) {
    // The process id keeps test processes running at the same time apart, and the removal below
    // clears what an earlier run with the same id may have left.
    const fs::path dir = fs::temp_directory_path() / ("kv_profile_entries_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const ProfileEntry entries[] = {
        {"PLAYERNAME", "隼 pilot"}, {"FIRST", "0"}, {"EIGHTBIT", "1"}, {"FULLSCR", "0"}, {"BGD", "1"}};
    // The starting texts differ in line ends, letter case, byte-order mark and duplicates. The
    // last has FIRST twice and SYSTEM twice, so both ways of writing must choose the same entry to
    // change.
    const std::optional<std::string> before[] = {
        std::nullopt,
        "",
        "[SYSTEM]\r\nPLAYERNAME=Hana\r\nFIRST=1\r\nEIGHTBIT=0\r\nFULLSCR=1\r\nBGD=0\r\n",
        "[WEB]\nHOME=x\n[system]\nbgd=0\n; kept\nFirst=1\n",
        "\xEF\xBB\xBF[SYSTEM]\rSCALE=2\r[LOGIN]\rURL=http://example.org/\r",
        "[SYSTEM]\r\nFIRST=1\r\nfirst=2\r\n[SYSTEM]\r\nBGD=1\r\n",
    };
    for (const auto& text : before) {
        SCOPED_TRACE(text.value_or("(no file)"));
        const fs::path one = dir / "one.ini", each = dir / "each.ini";
        fs::remove(one);
        fs::remove(each);
        // No value leaves both files absent, while an empty string creates them with zero bytes;
        // these are separate starting states.
        if (text) {
            std::ofstream(one, std::ios::binary) << *text;
            std::ofstream(each, std::ios::binary) << *text;
        }
        WriteProfileStrings(one, "SYSTEM", entries);
        for (const ProfileEntry& entry : entries) WriteProfileString(each, "SYSTEM", entry.key, entry.value);
        std::ifstream a(one, std::ios::binary), b(each, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(a), {}),
                  std::string(std::istreambuf_iterator<char>(b), {}));
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace kv
