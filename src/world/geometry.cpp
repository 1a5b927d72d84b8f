#include "world/geometry.h"

#include <cmath>
#include <cstdlib>
#include <numbers>

#include "world/rounding.h"

namespace kv {
namespace {

constexpr long double Pi = std::numbers::pi_v<long double>;

// Angle of (dx, dy) in [0, 2π). A vertical or zero vector is settled before the
// arctangent: straight down for dy > 0, straight up otherwise, so a point's
// angle to itself is 3π/2.
long double QuadrantAngle(long double dx, long double dy) {
    long double angle = dx == 0.0L ? Pi / 2.0L : std::atan(dy / dx);
    if (dx < 0.0L || (dx == 0.0L && dy <= 0.0L)) angle += Pi;
    if (angle < 0.0L) angle += 2.0L * Pi;
    return angle;
}

// Differences of two int32 coordinates, exact even at the ends of the range.
long double Difference(std::int32_t to, std::int32_t from) {
    return static_cast<long double>(std::int64_t{to} - from);
}

}  // namespace

Trajectory InitTrajectory(Trajectory course, std::int32_t startX, std::int32_t startY,
                          std::int32_t targetX, std::int32_t targetY) {
    course.StartX = startX;
    course.CurX = startX;
    course.StartY = startY;
    course.CurY = startY;
    course.TargetX = targetX;
    course.TargetY = targetY;
    course.DeltaX = Difference(targetX, startX);
    course.DeltaY = Difference(targetY, startY);
    // Any other course keeps its Direction exactly as its creator set it, even
    // outside [0, 2π): folding it in would change the degree fields that the
    // frame and gun choices read from it.
    if (course.Mode == tmArrive) course.Direction = QuadrantAngle(course.DeltaX, course.DeltaY);
    course.DirCos = std::cos(course.Direction);
    course.DirSin = std::sin(course.Direction);
    course.Remaining = PointDistance(startX, startY, targetX, targetY);
    course.Travelled = 0;
    return course;
}

Trajectory StepTrajectory(Trajectory course, std::int32_t moveCount) {
    if (course.Travelled == TravelIdle || course.Travelled == TravelArrived) return course;

    course.Travelled = WrappingAdd(course.Travelled, RoundHalfEven(moveCount * course.Speed));
    course.Heading = course.Direction;
    const std::int32_t nextX = WrappingAdd(course.StartX, RoundHalfEven(course.Travelled * course.DirCos));
    const std::int32_t nextY = WrappingAdd(course.StartY, RoundHalfEven(course.Travelled * course.DirSin));
    course.HeadingDeg = course.Heading * 180.0L / Pi;
    course.DirectionDeg = course.Direction * 180.0L / Pi;

    if (course.Mode == tmArrive) {
        // Arrival is only noticed once a step ends farther from the target than
        // the last one: a small overshoot still counts as on the way.
        const std::int32_t left = PointDistance(nextX, nextY, course.TargetX, course.TargetY);
        if (left > course.Remaining) {
            course.Travelled = TravelArrived;
            course.CurX = course.TargetX;
            course.CurY = course.TargetY;
            course.Remaining = 0;
            return course;
        }
        course.Remaining = left;
    }
    course.CurX = nextX;
    course.CurY = nextY;
    return course;
}

std::int32_t AngleToFrame(std::int32_t frameCount, long double degrees) {
    if (frameCount == 0) return 0;
    if (degrees == 0.0L || degrees == 360.0L) return 0;
    const std::int32_t frame = Truncate(degrees / (360.0L / frameCount));
    if (frame >= frameCount && frame > 0) return 0;
    return frame;
}

std::int32_t PointDistance(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) {
    const std::int64_t dx = std::int64_t{x1} - x2;
    const std::int64_t dy = std::int64_t{y1} - y2;
    if (std::llabs(dx) > DistanceBound || std::llabs(dy) > DistanceBound) return FarDistance;
    // Within the bound the squares add up to at most 1.8e9, which int32 holds.
    const auto sx = static_cast<std::int32_t>(dx);
    const auto sy = static_cast<std::int32_t>(dy);
    const std::int32_t sumOfSquares = sx * sx + sy * sy;
    return RoundHalfEven(std::sqrt(static_cast<long double>(sumOfSquares)));
}

std::int32_t PointBearing(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) {
    const long double angle = QuadrantAngle(Difference(x2, x1), Difference(y2, y1));
    return Truncate(angle * 180.0L / Pi);
}

std::int32_t AngleGap(std::int32_t a, std::int32_t b) {
    // Worked in 64 bits so that no pair of int32 angles can overflow.
    const std::int64_t c = 360 - std::int64_t{a} + b;
    const std::int64_t d = 360 - std::int64_t{b} + a;
    const std::int64_t e = std::llabs(std::int64_t{a} - b);
    std::int64_t gap = e;
    if (c < d && c < e) {
        gap = c;
    } else if (d < c && d < e) {
        gap = d;
    }
    return static_cast<std::int32_t>(gap);
}

}  // namespace kv
