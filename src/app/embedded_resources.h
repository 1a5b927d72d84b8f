// Resources linked into the program itself, as the main window's own sound
// effects are: the wave list of the twelve effects (the "sounds.dxw" the asset
// builder writes), in the wave-list format of platform/asset_files.h.
#pragma once

#include <cstdint>
#include <span>

namespace kv {

std::span<const std::uint8_t> EmbeddedWaveList();

}  // namespace kv
