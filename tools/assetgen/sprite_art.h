// Pictures of the image list other than the terrain: units, turrets, debris,
// projectiles, bursts, smoke, pick-ups and the sights.
#pragma once

#include <string>
#include <vector>

#include "picture.h"
#include "unit_art.h"

namespace kv::assetgen {

struct SpriteImage {
    std::string name;
    Picture picture;
    int patternWidth = 0;  // 0: the whole picture is one pattern
    int patternHeight = 0;
};

// Rotation sheets of a unit and, for tanks, of its turret.
SpriteImage RenderUnitSheet(const UnitArt& unit);
SpriteImage RenderTurretSheet(const UnitArt& unit);
// The unit's "_JIB" companion: a picture of the unit's size cut into tiles,
// each tile one fragment of wreckage.
SpriteImage RenderDebris(const UnitArt& unit);

// Every effect, projectile, pick-up and sight picture.
std::vector<SpriteImage> RenderEffects();

}  // namespace kv::assetgen
