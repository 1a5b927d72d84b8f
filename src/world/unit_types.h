// The kinds of combat unit, their constants and the control bits that drive them.
// Everything kind-dependent lives in these tables so that a new kind is a new row.
#pragma once

#include <array>
#include <cstdint>

namespace kv {

enum ArmySide : std::uint8_t {
    asAllied = 0,
    asJapanese = 1,
};

using UnitType = std::uint8_t;

enum GunCaliber : std::uint8_t {
    gc30cal = 0,
    gc50cal = 1,
    gc20mm = 2,
};

// Control bits, written from the keys on the owner's machine and carried to every other.
inline constexpr std::uint16_t ctlUp = 0x0001;
inline constexpr std::uint16_t ctlDown = 0x0002;
inline constexpr std::uint16_t ctlLeft = 0x0004;
inline constexpr std::uint16_t ctlRight = 0x0008;
inline constexpr std::uint16_t ctlGun = 0x0010;
inline constexpr std::uint16_t ctlShell = 0x0020;
inline constexpr std::uint16_t ctlBomb = 0x0040;
inline constexpr std::uint16_t ctlEvade = 0x0080;
inline constexpr std::uint16_t ctlAim = 0x0100;

// Types from this one on are ground units.
inline constexpr UnitType FirstGroundType = 24;

struct GunPoint {
    std::int32_t X = 0;
    std::int32_t Y = 0;
    friend constexpr bool operator==(const GunPoint&, const GunPoint&) = default;
};

inline constexpr int MaxGuns = 6;

struct UnitTypeRow {
    UnitType Type;
    const char* Image;
    std::int32_t HitPoints;
    float TopSpeed;  // pixels per move-count unit at full throttle
    float TurnFactor;
    std::int32_t Shells;  // rockets for aircraft, gun shells for ground units
    std::int32_t Bombs;
    GunCaliber Caliber;
    std::int32_t GunCount;
    std::int32_t RoundsPerGun;
    std::int32_t FirePeriod;
    // A tank's gun sits wherever its picture's centre is, so that row names no point.
    bool GunAtCentre;
    std::array<GunPoint, MaxGuns> Muzzles;
};

inline constexpr std::array<UnitTypeRow, 4> UnitTypes{{
    {1,
     "spitfire_mk1",
     400,
     0.3781f,
     1.05f,
     1,
     1,
     gc30cal,
     6,
     300,
     120,
     false,
     {{{60, 10}, {60, 20}, {60, 30}, {60, 50}, {60, 60}, {60, 70}}}},
    {15, "hayabusa", 200, 0.321057f, 1.5f, 1, 1, gc50cal, 2, 300, 70, false, {{{53, 37}, {53, 42}}}},
    {24, "M3_dai", 700, 0.08f, 0.3f, 30, 0, gc50cal, 1, 1000, 100, true, {}},
    {25, "97t_dai", 600, 0.08f, 0.3f, 30, 0, gc50cal, 1, 1000, 100, false, {{{55, 58}}}},
}};

struct TurretRow {
    UnitType Type;
    const char* Image;
    std::int32_t OffsetX;  // from the hull's top-left corner
    std::int32_t OffsetY;
};

inline constexpr std::array<TurretRow, 2> Turrets{{
    {24, "M3_hou", 20, 20},
    {25, "97t_hou", 34, 31},
}};

// What each entry of the start-up dialog's unit list becomes.
struct UnitChoiceRow {
    UnitType Type;
    const char* Image;
    ArmySide Side;
};

inline constexpr std::array<UnitChoiceRow, 4> UnitChoices{{
    {15, "hayabusa", asJapanese},
    {1, "spitfire_mk1", asAllied},
    {24, "M3_dai", asAllied},
    {25, "97t_dai", asJapanese},
}};

// Null for a type no row describes.
constexpr const UnitTypeRow* FindUnitType(UnitType type) {
    for (const auto& row : UnitTypes)
        if (row.Type == type) return &row;
    return nullptr;
}

constexpr const TurretRow* FindTurret(UnitType type) {
    for (const auto& row : Turrets)
        if (row.Type == type) return &row;
    return nullptr;
}

// Null for a choice index the dialog never offers.
constexpr const UnitChoiceRow* FindUnitChoice(int choice) {
    if (choice < 0 || choice >= static_cast<int>(UnitChoices.size())) return nullptr;
    return &UnitChoices[static_cast<std::size_t>(choice)];
}

}  // namespace kv
