/*
 * Compares the map record byte for byte with expectations built from literal offsets: its
 * defaults, the column-first grid lookup, and what ReadMapFile leaves behind. EditorDefaults
 * supplies the untouched map, and Scribble supplies file contents that stand apart from it. The
 * fixture tests write such bytes to a scratch folder, read them into a default record and compare
 * through ExpectSameBytes. Starting from defaults matters, since a refused file must leave them in
 * place beyond the bytes that were read.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/main_form_fixture.h"
#include "world/map_file.h"

namespace kv {
namespace {

// The layout adds up to this: 256 object entries of 1512 bytes from offset 12604 end at 399676,
// and 120 more bytes follow.
constexpr std::size_t kRecordSize = 399796;

// Where two records first differ, if they do.
std::optional<std::size_t> FirstDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    // Runs over the common length. If that part matches but the sizes differ, the shorter size is
    // the answer: {1, 2} against {1, 2, 3} gives 2.
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (a[i] != b[i]) return i;
    }
    if (a.size() != b.size()) return std::min(a.size(), b.size());
    return std::nullopt;
}

// The sizes are settled first, so an offset found afterwards is valid in both vectors. A failed
// ASSERT leaves this helper only; the calling test goes on.
void ExpectSameBytes(const std::vector<std::uint8_t>& actual, const std::vector<std::uint8_t>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    const auto at = FirstDifference(actual, expected);
    // GoogleTest evaluates the streamed values only on failure, so *at is not read when the
    // records match. The int casts print the bytes as numbers instead of characters.
    EXPECT_FALSE(at) << "first difference at offset " << *at << ": " << int(actual[*at]) << " instead of "
                     << int(expected[*at]);
}

// The untouched map as the editor lays it out, written down from its layout.
std::vector<std::uint8_t> EditorDefaults() {
    std::vector<std::uint8_t> bytes(kRecordSize, 0);
    auto fill = [&bytes](std::size_t offset, std::size_t count, std::uint8_t value) {
        for (std::size_t i = 0; i < count; ++i) bytes[offset + i] = value;
    };
    // The 14 characters fill offsets 0 to 13 and the zeros 14 to 17, which puts the first text
    // block at 18.
    const std::string signature = "forZOLMERAV1.0";  // then four zero bytes
    for (std::size_t i = 0; i < signature.size(); ++i) bytes[i] = static_cast<std::uint8_t>(signature[i]);
    // The blocks are 3000 bytes apart, and 1024 + 1976 fills each of them completely.
    for (std::size_t block : {18u, 3018u, 6018u}) {
        fill(block, 1024, 0x21);  // spaces, shifted up by one
        fill(block + 1024, 1976, 0x20);
    }
    // Ten entries of 264 bytes run from 9020 to 11660; past the three letters each one stays zero.
    for (std::size_t entry = 0; entry < 10; ++entry) {
        bytes[9020 + entry * 264 + 0] = 'N';
        bytes[9020 + entry * 264 + 1] = 'I';
        bytes[9020 + entry * 264 + 2] = 'L';
    }
    // The point (0, 8850), little-endian.
    bytes[12600] = 0x92;
    // 0x2292 is 8850. The point begins at 12596, right after the grid, and its first coordinate
    // stays zero, so the second starts at 12600.
    bytes[12601] = 0x22;
    // Three flag bytes near the end of each entry default to 1; in the first entry they lie at
    // 14105 to 14107.
    for (std::size_t entry = 0; entry < 256; ++entry) fill(12604 + entry * 1512 + 1501, 3, 1);
    bytes[399676] = 1;
    return bytes;
}

TEST(MapDefaults, EveryByteIsTheEditorsDefault) {
    ExpectSameBytes(MapData::Defaults().Bytes, EditorDefaults());

    MapData used;
    // A record full of 0xEE shows that FillMapDefaults also writes the zero bytes and does not
    // rely on a fresh record.
    used.Bytes.assign(kRecordSize, 0xEE);
    FillMapDefaults(used);
    ExpectSameBytes(used.Bytes, EditorDefaults());
}

TEST(MapGrid, RunsDownEachColumnFirst) {
    MapData record;
    record.Bytes[11696 + 1] = 7;
    record.Bytes[11696 + 30] = 9;
    record.Bytes[11696 + 899] = 11;
    // The neighbours on both sides get their own values, so a grid start that is one byte off
    // reads 5 at (0, 0) or 6 at (29, 29).
    record.Bytes[11696 - 1] = 5;    // the last setting, just before the grid
    record.Bytes[11696 + 900] = 6;  // the point, just after
    EXPECT_EQ(record.GridCell(0, 1), 7);
    EXPECT_EQ(record.GridCell(1, 0), 9);
    EXPECT_EQ(record.GridCell(29, 29), 11);
    EXPECT_EQ(record.GridCell(0, 0), 0);
}

// A file of this many bytes none of which look like a map's defaults.
std::vector<std::uint8_t> Scribble(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    // Gives values from 3 to 253, so the filler never equals the 0 or 1 found in the defaults. As
    // 251 is prime, 251 neighbouring filler bytes all differ, and shifted data shows up.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 131 + 7) % 251 + 3);
    const std::string notASignature = "NOT A MAP AT ALL!";
    // The bound on size matters for the empty file, where there is no byte to overwrite.
    for (std::size_t i = 0; i < notASignature.size() && i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(notASignature[i]);
    }
    return bytes;
}

// The stream closes when the function returns, so the contents are on disk before the caller reads
// the path.
void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good());
}

class MapFileRead : public testing::Test {
protected:
    // Must stay declared before path_, whose initializer uses it; members are initialized in the
    // order of declaration.
    test::ScratchFolder folder_;
    std::filesystem::path path_ = folder_.Path() / "front1.map";
};

TEST_F(MapFileRead, TakesTheFirstRecordOfAnyFileLongEnoughWhateverItsSignature) {
    // The exact size must be enough, and 1000 further bytes must neither be refused nor reach the
    // record.
    for (std::size_t size : {kRecordSize, kRecordSize + 1000}) {
        SCOPED_TRACE("file of " + std::to_string(size) + " bytes");
        const std::vector<std::uint8_t> file = Scribble(size);
        WriteFile(path_, file);
        MapData record = MapData::Defaults();
        ReadMapFile(path_, record);
        ExpectSameBytes(record.Bytes, std::vector<std::uint8_t>(file.begin(), file.begin() + kRecordSize));
    }
}

TEST_F(MapFileRead, AShortFileIsRefusedKeepingWhatWasReadAndTheDefaultsBeyond) {
    // One byte short; up to the object entries (so their default flags must survive); empty.
    for (std::size_t size : {kRecordSize - 1, std::size_t{12604}, std::size_t{0}}) {
        SCOPED_TRACE("file of " + std::to_string(size) + " bytes");
        const std::vector<std::uint8_t> file = Scribble(size);
        WriteFile(path_, file);
        MapData record = MapData::Defaults();
        // Caught by hand because the message is checked as well: it has to name the file. An
        // exception of another type would escape and fail the test.
        try {
            ReadMapFile(path_, record);
            ADD_FAILURE() << "a short file was taken";
        } catch (const MapFileError& error) {
            EXPECT_NE(std::string(error.what()).find(path_.string()), std::string::npos) << error.what();
        }
        std::vector<std::uint8_t> expected = EditorDefaults();
        // Lays the file's bytes over the defaults. For 12604 bytes the object flags from 14105 on
        // remain 1; for an empty file nothing changes.
        std::copy(file.begin(), file.end(), expected.begin());
        ExpectSameBytes(record.Bytes, expected);
    }
}

TEST_F(MapFileRead, AMissingOrUnreadableFileIsRefusedNamingIt) {
    // A folder is a path that exists but cannot be read as a file. On some platforms opening it
    // succeeds and the first read fails, so checking the open alone would not catch it.
    const std::filesystem::path folderInstead = folder_.Path() / "folder.map";
    std::filesystem::create_directory(folderInstead);
    for (const std::filesystem::path& path : {folder_.Path() / "missing.map", folderInstead}) {
        SCOPED_TRACE(path.string());
        MapData record = MapData::Defaults();
        try {
            ReadMapFile(path, record);
            ADD_FAILURE() << "nothing was refused";
        } catch (const MapFileError& error) {
            EXPECT_NE(std::string(error.what()).find(path.string()), std::string::npos) << error.what();
        }
        // With nothing read, the record must come back exactly as it went in.
        ExpectSameBytes(record.Bytes, EditorDefaults());
    }
}

}  // namespace
}  // namespace kv
