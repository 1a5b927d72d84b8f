/*
 * Reads a packed data file back and prints what it holds, one line per image or sound, or the tile
 * grid of a map record. The kind of file is told from its leading bytes, not from its name. The
 * PNG size and pattern count helpers take their figures from the encoded picture itself, so a
 * listing reports what was really stored.
 */
#include <cstring>
#include <iomanip>
#include <ostream>
#include <stdexcept>

#include "inspect.h"
#include "map_record.h"
#include "wav.h"

namespace kv::assetgen {

PngSize ReadPngSize(std::span<const std::uint8_t> png) {
    // A PNG opens with 8 signature bytes, a 4-byte chunk length and the type "IHDR" at offset 12;
    // width and height follow at 16 and 20, which makes 24 bytes the least that can be read. The
    // signature itself is not checked.
    if (png.size() < 24 || std::memcmp(png.data() + 12, "IHDR", 4) != 0)
        throw std::runtime_error("PNG without a header");
    auto be32 = [&](std::size_t at) {
        return static_cast<int>((static_cast<std::uint32_t>(png[at]) << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) |
                                png[at + 3]);
    };
    return PngSize{be32(16), be32(20)};
}

int PatternCount(const ImageRecord& image) {
    // A pattern size of zero or less means the whole picture is one pattern, and leaving here also
    // avoids a division by zero. Otherwise a 64x32 picture with 16x16 patterns counts 4 * 2 = 8,
    // and a partial cell at an edge is not counted.
    if (image.patternWidth <= 0 || image.patternHeight <= 0) return 1;
    PngSize size = ReadPngSize(image.png);
    return (size.width / image.patternWidth) * (size.height / image.patternHeight);
}

void PrintListing(const std::filesystem::path& file, std::ostream& out) {
    std::vector<std::uint8_t> bytes = ReadWholeFile(file);
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), "KVIL", 4) == 0) {
        for (const ImageRecord& image : DecodeImageList(bytes)) {
            PngSize size = ReadPngSize(image.png);
            std::string pattern = image.patternWidth > 0 && image.patternHeight > 0
                                      ? std::to_string(image.patternWidth) + "x" + std::to_string(image.patternHeight)
                                      : "whole";
            out << std::left << std::setw(18) << image.name << " pattern " << std::setw(8) << pattern << " count "
                << std::setw(4) << PatternCount(image) << " picture " << std::setw(10)
                << (std::to_string(size.width) + "x" + std::to_string(size.height)) << ' ';
            if (image.transparent) {
                // Hex, fill and alignment stay set on the stream, unlike setw. Base and fill are
                // put back here, and the next image sets std::left again; otherwise its counts
                // would print in hexadecimal.
                out << "transparent #" << std::hex << std::setw(6) << std::setfill('0') << std::right
                    << image.transparentColor << std::dec << std::setfill(' ');
            } else {
                out << "opaque";
            }
            out << '\n';
        }
    } else if (bytes.size() >= 4 && std::memcmp(bytes.data(), "KVWL", 4) == 0) {
        for (const WaveRecord& wave : DecodeWaveList(bytes)) {
            WavInfo info = InspectWav(wave.wav);
            out << std::left << std::setw(12) << wave.name << " looped " << (wave.looped ? "yes" : "no ") << " max "
                << std::setw(3) << wave.maxPlayCount << " duration " << std::fixed << std::setprecision(3)
                << info.Seconds() << " s  " << info.sampleRate << " Hz " << info.bitsPerSample << "-bit "
                << (info.channels == 1 ? "mono" : "stereo") << '\n';
        }
    } else if (bytes.size() >= kMapRecordSize && std::memcmp(bytes.data(), "forZOLMERAV1.0", 14) == 0) {
        out << "map record, " << bytes.size() << " bytes; tile grid (rows top to bottom, pattern numbers):\n";
        // The grid is stored column by column, so printing rows means stepping 30 bytes per
        // column: column 1, row 2 is byte 1 * 30 + 2 = 32 of the grid. The size test above keeps
        // all 900 reads inside the record.
        for (int y = 0; y < 30; ++y) {
            for (int x = 0; x < 30; ++x)
                out << std::setw(3) << static_cast<int>(bytes[kMapGridOffset + static_cast<std::size_t>(x * 30 + y)]);
            out << '\n';
        }
    } else {
        throw AssetFileError(file.string() + ": neither an image list, a wave list nor a map record");
    }
}

}  // namespace kv::assetgen
