// A unit's guns: where each muzzle is at every whole degree of heading, and when each
// gun may fire next. The muzzle points are worked out once, so firing only looks up.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <span>

#include "world/unit_types.h"

namespace kv {

class TFrontGunPosClass {
public:
    static constexpr int Degrees = 360;

    // muzzles: one point per gun, gun 0 first, for the unit pointing at angle 0, in the
    // picture's own pixels. random is the machine's generator, for the starting counters.
    TFrontGunPosClass(GunCaliber caliber, std::int32_t firePeriod, std::int32_t imageWidth, std::int32_t gunCount,
                      std::int32_t roundsPerGun, std::span<const GunPoint> muzzles, std::mt19937& random);

    // Advances gun g's counter; true when it fires now, spending one round.
    bool GunReady(std::int32_t g, std::int32_t moveCount);
    GunPoint MuzzlePoint(std::int32_t g, std::int32_t angle) const;

    std::array<std::array<GunPoint, Degrees>, MaxGuns> MuzzleTable{};
    std::array<std::int32_t, MaxGuns> FireCounters{};
    std::int32_t FirePeriod = 0;
    GunCaliber Caliber = gc30cal;
    std::int32_t GunCount = 0;
    std::array<std::int32_t, MaxGuns> Rounds{};
};

}  // namespace kv
