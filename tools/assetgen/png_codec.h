// PNG encoding of indexed pictures and decoding for the builder's own views.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "palette.h"
#include "picture.h"

namespace kv::assetgen {

// An 8-bit indexed PNG carrying the whole shared palette.
std::vector<std::uint8_t> EncodeIndexedPng(int width, int height, std::span<const std::uint8_t> indices,
                                           const Palette& palette);

// A truecolour PNG (used for the contact sheet, which the game never loads).
std::vector<std::uint8_t> EncodeRgbPng(const Picture& picture, int compressionLevel = 6);

// Any PNG to straight RGBA; alpha is 255 unless the file carries transparency.
Picture DecodePng(std::span<const std::uint8_t> png);

}  // namespace kv::assetgen
