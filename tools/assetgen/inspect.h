// Reading back what the builder wrote: listings and the contact sheet.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <span>
#include <vector>

#include "platform/asset_files.h"

namespace kv::assetgen {

struct PngSize {
    int width = 0, height = 0;
};
// Width and height from a PNG's header; throws std::runtime_error if it has none.
PngSize ReadPngSize(std::span<const std::uint8_t> png);
// Pattern count as the game's image list counts it.
int PatternCount(const ImageRecord& image);

// One line per image or sound of an image list, wave list or map file.
void PrintListing(const std::filesystem::path& file, std::ostream& out);

// Every image labelled, the units with their muzzle points, all map tiles
// and, given a map record, the whole battlefield at reduced scale.
std::vector<std::uint8_t> RenderContactSheet(const std::vector<ImageRecord>& images,
                                             std::span<const std::uint8_t> mapRecord);

}  // namespace kv::assetgen
