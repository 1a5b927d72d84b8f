// Containers of the game's data files: the image list "img.dat" and the wave lists
// (".dxw": music lists, and the sound effects built into the program).
// Only the container lives here; pictures stay PNG bytes and sounds stay WAV bytes,
// decoded by the image list and the sound device.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace kv {

// Raised for a data file that cannot be read or is not in the expected format.
class AssetFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One picture of the image list, as stored.
struct ImageRecord {
    std::string name;               // looked up without regard to letter case
    std::int32_t patternWidth = 0;  // 0 = the whole picture is one pattern
    std::int32_t patternHeight = 0;
    bool transparent = false;            // draw with the transparent colour as a key
    std::uint32_t transparentColor = 0;  // 0xRRGGBB
    std::vector<std::uint8_t> png;       // the picture itself
};

// One sound of a wave list, as stored.
struct WaveRecord {
    std::string name;
    bool looped = false;
    std::int32_t maxPlayCount = 0;  // 0 = no maximum
    std::vector<std::uint8_t> wav;  // RIFF WAVE, PCM
};

std::vector<std::uint8_t> EncodeImageList(const std::vector<ImageRecord>& images);
std::vector<ImageRecord> DecodeImageList(std::span<const std::uint8_t> bytes);

// A picture's size as its PNG header (the IHDR chunk, which must come first) states it,
// read from the bytes alone; nothing when the bytes do not start with one. The header is
// what a decoder sizes its memory by, so this is the size to judge a picture by before
// decoding it.
struct PngSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
std::optional<PngSize> ReadPngSize(std::span<const std::uint8_t> png);

std::vector<std::uint8_t> EncodeWaveList(const std::vector<WaveRecord>& waves);
std::vector<WaveRecord> DecodeWaveList(std::span<const std::uint8_t> bytes);

// Whole-file helpers. Reading throws AssetFileError naming the path; writing goes
// through a temporary file and a rename, so a reader never sees half a file.
std::vector<std::uint8_t> ReadWholeFile(const std::filesystem::path& path);
void WriteWholeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
// Removes the temporary files WriteWholeFile left beside `path` when a run was killed in the
// middle of a write (named as it names them, nothing else); the count removed.
int RemoveLeftoverTemporaries(const std::filesystem::path& path);

}  // namespace kv
