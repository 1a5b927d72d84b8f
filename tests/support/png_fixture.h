// Small pictures made in the test, as PNG bytes and as image-list records.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/asset_files.h"

namespace kv::test {

// A true-colour PNG whose pixel (x, y) has the colour rgb(x, y) (0xRRGGBB).
std::vector<std::uint8_t> MakePng(int width, int height, const std::function<std::uint32_t(int, int)>& rgb);

// A small real PNG (8 x 8) whose header is made to claim width x height; with
// rightChecksum its header's checksum matches, so that a decoder believes the claim.
std::vector<std::uint8_t> PngClaiming(std::uint32_t width, std::uint32_t height, bool rightChecksum = true);

ImageRecord MakeImage(std::string name, int width, int height, const std::function<std::uint32_t(int, int)>& rgb,
                      int patternWidth = 0, int patternHeight = 0, bool transparent = false,
                      std::uint32_t transparentColor = 0);

}  // namespace kv::test
