#include "world/gun_table.h"

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

#include "world/geometry.h"
#include "world/rounding.h"

namespace kv {

TFrontGunPosClass::TFrontGunPosClass(GunCaliber caliber, std::int32_t firePeriod, std::int32_t imageWidth,
                                     std::int32_t gunCount, std::int32_t roundsPerGun,
                                     std::span<const GunPoint> muzzles, std::mt19937& random)
    : Caliber(caliber), GunCount(gunCount) {
    if (gunCount < 1 || gunCount > MaxGuns || muzzles.size() < static_cast<std::size_t>(gunCount))
        throw std::invalid_argument("gun table: " + std::to_string(gunCount) + " guns with " +
                                    std::to_string(muzzles.size()) + " muzzle points");
    // The picture turns about its centre; units are square, so one half-width serves both axes.
    const std::int32_t c = imageWidth / 2;
    for (std::int32_t g = 0; g < gunCount; ++g) {
        const GunPoint p = muzzles[static_cast<std::size_t>(g)];
        const std::int32_t a0 = PointBearing(c, c, p.X, p.Y);
        const long double r = PointDistance(c, c, p.X, p.Y);
        auto& row = MuzzleTable[static_cast<std::size_t>(g)];
        for (std::int32_t i = 0; i < Degrees; ++i) {
            std::int32_t n = i + a0;
            if (n >= Degrees) n -= Degrees;
            const long double rad = n * std::numbers::pi_v<long double> / 180.0L;
            row[static_cast<std::size_t>(i)] = {RoundHalfEven(std::cos(rad) * r) + c,
                                                RoundHalfEven(std::sin(rad) * r) + c};
        }
    }
    FirePeriod = firePeriod;
    // Starting counters apart so that a unit's guns do not all bark on the same tick.
    const std::int32_t steps = firePeriod / 10;
    std::uniform_int_distribution<std::int32_t> pick(0, steps > 0 ? steps - 1 : 0);
    for (auto& counter : FireCounters) counter = pick(random) * 10;
    Rounds.fill(roundsPerGun);
}

bool TFrontGunPosClass::GunReady(std::int32_t g, std::int32_t moveCount) {
    const auto k = static_cast<std::size_t>(g);
    if (Rounds.at(k) > 0 && FireCounters.at(k) > FirePeriod) {
        FireCounters[k] = 0;
        --Rounds[k];
        return true;
    }
    // An empty gun keeps counting, so it fires at once when rounds are added.
    // Wrapping, as the counter of a gun left empty for weeks would otherwise overflow.
    FireCounters.at(k) = static_cast<std::int32_t>(static_cast<std::uint32_t>(FireCounters[k]) +
                                                   static_cast<std::uint32_t>(moveCount));
    return false;
}

GunPoint TFrontGunPosClass::MuzzlePoint(std::int32_t g, std::int32_t angle) const {
    return MuzzleTable.at(static_cast<std::size_t>(g)).at(static_cast<std::size_t>(angle));
}

}  // namespace kv
