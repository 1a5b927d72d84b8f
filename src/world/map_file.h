// The map record "front1.map": 399,796 bytes written by the map editor and read
// whole. Of all of it the game only looks at the 30 × 30 tile grid, but every other
// field keeps its size and place, or the grid would not be found where it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace kv {

// Raised when the map file is missing, unreadable or shorter than a record.
class MapFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct MapData {
    static constexpr std::size_t Size = 399796;

    static constexpr std::size_t SignatureOffset = 0;
    static constexpr std::size_t SignatureSize = 18;  // the text, then zero bytes

    // Three text blocks of the editor, stored with their first bytes shifted by one.
    static constexpr std::size_t TextBlockOffset = 18;
    static constexpr std::size_t TextBlockSize = 3000;
    static constexpr std::size_t TextBlockCount = 3;
    static constexpr std::size_t TextBlockShiftedBytes = 1024;

    static constexpr std::size_t NamedEntryOffset = 9020;
    static constexpr std::size_t NamedEntrySize = 264;  // name[256], two int32
    static constexpr std::size_t NamedEntryCount = 10;
    static constexpr std::size_t NamedEntryNameSize = 256;

    static constexpr std::size_t SettingsOffset = 11660;  // nine int32
    static constexpr std::size_t SettingsCount = 9;

    static constexpr std::size_t GridOffset = 11696;
    static constexpr int GridColumns = 30;
    static constexpr int GridRows = 30;

    static constexpr std::size_t PointOffset = 12596;  // int32 x, int32 y

    static constexpr std::size_t ObjectEntryOffset = 12604;
    static constexpr std::size_t ObjectEntrySize = 1512;
    static constexpr std::size_t ObjectEntryCount = 256;
    // Within an object entry.
    static constexpr std::size_t ObjectRecordsOffset = 288;  // 101 records of 12 bytes
    static constexpr std::size_t ObjectRecordSize = 12;
    static constexpr std::size_t ObjectRecordCount = 101;
    static constexpr std::size_t ObjectFlagOffset = 1500;
    static constexpr std::size_t ObjectFlagsOffset = 1501;  // three flags
    static constexpr std::size_t ObjectFlagsCount = 3;

    static constexpr std::size_t FirstFlagOffset = 399676;
    static constexpr std::size_t FirstTableOffset = 399680;  // ten int32
    static constexpr std::size_t SecondFlagOffset = 399720;
    static constexpr std::size_t SecondTableOffset = 399724;  // ten int32
    static constexpr std::size_t TableCount = 10;
    static constexpr std::size_t ReservedOffset = 399764;
    static constexpr std::size_t ReservedSize = 32;

    // The defaults an editor gives an untouched map.
    static constexpr char Signature[] = "forZOLMERAV1.0";
    static constexpr char DefaultEntryName[] = "NIL";
    static constexpr std::int32_t DefaultPointX = 0;
    static constexpr std::int32_t DefaultPointY = 8850;

    // All zero; FillMapDefaults gives it the editor's defaults.
    MapData() : Bytes(Size, 0) {}
    static MapData Defaults();

    // The tile of column x, row y (0..29): the grid runs down each column first.
    std::uint8_t GridCell(int x, int y) const {
        return Bytes[GridOffset + static_cast<std::size_t>(x) * GridRows + static_cast<std::size_t>(y)];
    }

    // Kept on the heap: the record is a temporary of the play scene's start, and
    // 400 KB is too much for a stack frame.
    std::vector<std::uint8_t> Bytes;
};

static_assert(MapData::TextBlockOffset + MapData::TextBlockCount * MapData::TextBlockSize + 2 ==
              MapData::NamedEntryOffset);
static_assert(MapData::NamedEntryOffset + MapData::NamedEntryCount * MapData::NamedEntrySize ==
              MapData::SettingsOffset);
static_assert(MapData::SettingsOffset + MapData::SettingsCount * 4 == MapData::GridOffset);
static_assert(MapData::GridOffset + MapData::GridColumns * MapData::GridRows == MapData::PointOffset);
static_assert(MapData::PointOffset + 8 == MapData::ObjectEntryOffset);
static_assert(MapData::ObjectRecordsOffset + MapData::ObjectRecordCount * MapData::ObjectRecordSize ==
              MapData::ObjectFlagOffset);
static_assert(MapData::ObjectFlagsOffset + MapData::ObjectFlagsCount + 8 == MapData::ObjectEntrySize);
static_assert(MapData::ObjectEntryOffset + MapData::ObjectEntryCount * MapData::ObjectEntrySize ==
              MapData::FirstFlagOffset);
static_assert(MapData::FirstFlagOffset + 4 == MapData::FirstTableOffset);
static_assert(MapData::FirstTableOffset + MapData::TableCount * 4 == MapData::SecondFlagOffset);
static_assert(MapData::SecondFlagOffset + 4 == MapData::SecondTableOffset);
static_assert(MapData::SecondTableOffset + MapData::TableCount * 4 == MapData::ReservedOffset);
static_assert(MapData::ReservedOffset + MapData::ReservedSize == MapData::Size);

// Overwrites the whole record with the editor's defaults.
void FillMapDefaults(MapData& record);

// Reads the first Size bytes of the file over the record in one block; extra bytes are
// ignored and the signature is not looked at. Throws MapFileError naming the file when
// it cannot be opened, read or closed, or is short; the record then keeps what was read
// and whatever it held before everywhere else.
void ReadMapFile(const std::filesystem::path& path, MapData& record);

}  // namespace kv
