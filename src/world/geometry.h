// The course record every moving thing in the world keeps, the two operations
// that start and advance it, and the distance and angle helpers shared by the
// sprites, the guns and the radar.
//
// Angles: 0 along +x, growing towards +y, so clockwise on the screen and 270
// degrees is straight up. Arithmetic is done in long double, because the
// course's fields travel between machines in 80-bit form and every machine
// must land its sprites on the same pixels.
#pragma once

#include <cstdint>

namespace kv {

enum TrajectoryMode : std::uint8_t {
    tmAngle = 0,   // straight on along the Direction the creator set
    tmArrive = 1,  // straight at the target point, stopping on it
};

inline constexpr std::int32_t TravelArrived = -1;  // a tmArrive course that has reached its target
inline constexpr std::int32_t TravelIdle = -2;     // set by creators; stepping waits for InitTrajectory

// What PointDistance answers for points too far apart to square in 32 bits.
inline constexpr std::int32_t FarDistance = 999999;
// Larger axis differences than this count as FarDistance.
inline constexpr std::int32_t DistanceBound = 30000;

// A straight-line course. Its byte layout is fixed by the unit messages (see
// trajectory_wire.h); the fields stay in that order here.
struct Trajectory {
    std::int32_t Travelled = 0;  // pixels along the course, or TravelArrived / TravelIdle
    long double DirCos = 0.0L;   // cos and sin of Direction, taken when the course starts
    long double DirSin = 0.0L;
    std::int32_t TargetX = 0;
    std::int32_t TargetY = 0;
    std::int32_t StartX = 0;
    std::int32_t StartY = 0;
    std::int32_t Remaining = 0;  // PointDistance from the current point to the target
    std::int32_t CurX = 0;       // the point the owning sprite takes as its position
    std::int32_t CurY = 0;
    std::int32_t Spread = 0;     // milliradians of scatter; always 0 in this game
    long double Heading = 0.0L;  // radians
    long double Direction = 0.0L;
    long double HeadingDeg = 0.0L;    // refreshed by every step
    long double DirectionDeg = 0.0L;  // refreshed by every step
    long double DeltaX = 0.0L;        // target minus start
    long double DeltaY = 0.0L;
    long double Speed = 0.0L;       // pixels per move-count unit
    TrajectoryMode Mode = tmAngle;  // a raw byte off the wire: any value may turn up
    long double TurnRate = 0.0L;    // carried for the record's sake; no step reads it

    friend bool operator==(const Trajectory&, const Trajectory&) = default;
};

// Starts a course at (startX, startY) towards (targetX, targetY). A tmArrive
// course aims at the target; any other keeps the Direction it was given, as
// is, unnormalised.
Trajectory InitTrajectory(Trajectory course, std::int32_t startX, std::int32_t startY, std::int32_t targetX,
                          std::int32_t targetY);

// Advances a started course by moveCount × Speed pixels. Positions are always
// measured from the start point, so rounding never accumulates along a line.
Trajectory StepTrajectory(Trajectory course, std::int32_t moveCount);
// The same two on a course in place, for the per-move paths that keep their course.
void BeginCourse(Trajectory& course, std::int32_t startX, std::int32_t startY, std::int32_t targetX,
                 std::int32_t targetY);
void StepCourse(Trajectory& course, std::int32_t moveCount);

// The rotation frame, out of frameCount equal sectors of the circle, that holds
// the angle; 360 and beyond wrap to frame 0.
std::int32_t AngleToFrame(std::int32_t frameCount, long double degrees);

// Straight-line distance, rounded; FarDistance beyond DistanceBound on either axis.
std::int32_t PointDistance(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2);

// Bearing from the first point to the second in whole degrees 0..359,
// truncated; a point's bearing to itself is 270.
std::int32_t PointBearing(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2);

// The smaller difference of two angles in degrees: 0..180 for angles in [0, 360).
std::int32_t AngleGap(std::int32_t a, std::int32_t b);

}  // namespace kv
