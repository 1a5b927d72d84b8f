// The twelve sound effects built into the program and the music list.
#pragma once

#include <vector>

#include "platform/asset_files.h"

namespace kv::assetgen {

std::vector<WaveRecord> SynthesizeSoundEffects();
// One looped march for "DefMusic.dxw".
WaveRecord SynthesizeMarch();

}  // namespace kv::assetgen
