/*
 * Builds and loads the map record, one flat byte vector whose fields are found by the offsets in
 * MapData. Defaults makes a record and hands it to FillMapDefaults, which zeroes it and then
 * writes the defaults that are not zero. ReadMapFile instead lays a file's bytes over what the
 * record already holds, and reports failures by throwing.
 */
#include "world/map_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "platform/byte_order.h"

namespace kv {

namespace {

// The view points into Bytes without a bounds check: offset + 4 must lie within the vector, and a
// resize may leave the view dangling.
std::span<std::uint8_t, 4> Int32At(MapData& record, std::size_t offset) {
    return std::span<std::uint8_t, 4>(record.Bytes.data() + offset, 4);
}

}  // namespace

void FillMapDefaults(MapData& record) {
    // Must come first: it sets the length the writes below rely on, and its zeros end the copied
    // texts, as strlen leaves out the terminator.
    record.Bytes.assign(MapData::Size, 0);
    auto* bytes = record.Bytes.data();

    std::memcpy(bytes + MapData::SignatureOffset, MapData::Signature, std::strlen(MapData::Signature));

    // The editor stores its empty text as spaces, the first part of each block shifted up by one.
    for (std::size_t block = 0; block < MapData::TextBlockCount; ++block) {
        auto* text = bytes + MapData::TextBlockOffset + block * MapData::TextBlockSize;
        std::fill(text, text + MapData::TextBlockSize, std::uint8_t{' '});
        std::fill(text, text + MapData::TextBlockShiftedBytes, std::uint8_t{' ' + 1});
    }

    for (std::size_t entry = 0; entry < MapData::NamedEntryCount; ++entry) {
        std::memcpy(bytes + MapData::NamedEntryOffset + entry * MapData::NamedEntrySize, MapData::DefaultEntryName,
                    std::strlen(MapData::DefaultEntryName));
    }

    PutInt32LE(Int32At(record, MapData::PointOffset), MapData::DefaultPointX);
    PutInt32LE(Int32At(record, MapData::PointOffset + 4), MapData::DefaultPointY);

    for (std::size_t entry = 0; entry < MapData::ObjectEntryCount; ++entry) {
        // The last entry, 255, starts at 12604 + 255 × 1512 = 398164, so its flags fill bytes
        // 399665 to 399667.
        auto* object = bytes + MapData::ObjectEntryOffset + entry * MapData::ObjectEntrySize;
        auto* flags = object + MapData::ObjectFlagsOffset;
        std::fill(flags, flags + MapData::ObjectFlagsCount, std::uint8_t{1});
    }

    bytes[MapData::FirstFlagOffset] = 1;
    bytes[MapData::SecondFlagOffset] = 0;
}

MapData MapData::Defaults() {
    MapData record;
    FillMapDefaults(record);
    return record;
}

void ReadMapFile(const std::filesystem::path& path, MapData& record) {
    auto fail = [&path](const std::string& why) { throw MapFileError(path.string() + ": " + why); };
    record.Bytes.resize(MapData::Size);

    std::FILE* file = std::fopen(path.string().c_str(), "rb");
    if (!file) fail(std::strerror(errno));
    // One block read, as the editor's reader does: a short file leaves the rest of the
    // record as it was.
    errno = 0;
    const std::size_t got = std::fread(record.Bytes.data(), 1, MapData::Size, file);
    // Error state is saved before fclose, which may change errno, and the file is closed before
    // anything throws, so no handle leaks.
    const bool readError = std::ferror(file) != 0;
    const int readErrno = errno;
    const bool closed = std::fclose(file) == 0;
    // Tested before the length, since a failed read also comes up short.
    if (readError) fail(readErrno != 0 ? std::strerror(readErrno) : "read error");
    if (got < MapData::Size) {
        fail("shorter than a map (" + std::to_string(got) + " of " + std::to_string(MapData::Size) + " bytes)");
    }
    if (!closed) fail(std::strerror(errno));
}

}  // namespace kv
