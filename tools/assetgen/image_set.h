// Builds every picture of "img.dat" and quantises them together.
#pragma once

#include <vector>

#include "battlefield.h"
#include "platform/asset_files.h"

namespace kv::assetgen {

constexpr int kMapSheetColumns = 8;

struct BuiltImageList {
    std::vector<ImageRecord> images;
    int paletteSize = 0;
};

BuiltImageList BuildImageList(const Battlefield& field);

}  // namespace kv::assetgen
