// The program's icon for the desktop's menus, drawn from the image list's own fighter.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/asset_files.h"

namespace kv::assetgen {

constexpr int kIconSize = 128;

// A square PNG, kIconSize on each side.
std::vector<std::uint8_t> RenderIcon(const std::vector<ImageRecord>& images);

}  // namespace kv::assetgen
