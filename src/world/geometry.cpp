#include "world/geometry.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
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
long double Difference(std::int32_t to, std::int32_t from) { return static_cast<long double>(std::int64_t{to} - from); }

// The cosine and sine of a course's direction. Units, bombs and rockets begin their
// course again on every move, nearly always with the direction they had, and the
// extended-precision functions are dear: the answers for recent directions are kept,
// keyed by the direction's exact bits (-0 and +0 have different sines), so the result
// is the one the functions give, only sooner.
// The bytes that hold a long double's value: x87's 80 bits, or the whole of any other kind.
constexpr std::size_t kValueBytes = std::numeric_limits<long double>::digits == 64 ? 10 : sizeof(long double);

struct DirectionTrig {
    unsigned char bits[kValueBytes] = {};
    std::uint32_t used = 0;  // when the slot was last asked for; 0 while it holds nothing
    long double cos = 0.0L;
    long double sin = 0.0L;
};

// The game's directions are nearly all whole degrees turned into radians, in one of a
// few ways of writing it: some 720 values, with a few dozen in use on every move. Each
// direction has four slots it may stay in, and a new one takes the place of the one
// asked for longest ago, so those in use stay while new ones come and go. Which slot
// a direction takes decides only whether it is found again, never what is found.
constexpr int kTrigSetBits = 9;  // the top bits of the hash choose the set
constexpr std::size_t kTrigSets = std::size_t{1} << kTrigSetBits;
constexpr std::size_t kTrigWays = 4;

struct TrigKept {
    std::array<std::array<DirectionTrig, kTrigWays>, kTrigSets> sets;
    std::uint32_t clock = 0;
};

void CosSin(long double direction, long double& cosine, long double& sine) {
    thread_local TrigKept kept;
    unsigned char bits[kValueBytes];
    std::memcpy(bits, &direction, sizeof bits);  // the value; the rest is padding
    std::uint64_t h = 0;
    for (std::size_t i = 0; i < sizeof bits; i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, bits + i, sizeof bits - i < 8 ? sizeof bits - i : 8);
        h = (h ^ word) * 0x9E3779B97F4A7C15ULL;
    }
    std::array<DirectionTrig, kTrigWays>& set = kept.sets[static_cast<std::size_t>(h >> (64 - kTrigSetBits))];
    // The clock only orders the slots of a set; when it comes round, the order of a set
    // may be wrong for a while, which costs a lookup but changes no answer.
    kept.clock = kept.clock == std::numeric_limits<std::uint32_t>::max() ? 1 : kept.clock + 1;
    DirectionTrig* oldest = &set[0];
    for (DirectionTrig& slot : set) {
        if (slot.used != 0 && std::memcmp(slot.bits, bits, sizeof bits) == 0) {
            slot.used = kept.clock;
            cosine = slot.cos;
            sine = slot.sin;
            return;
        }
        if (slot.used < oldest->used) oldest = &slot;
    }
    std::memcpy(oldest->bits, bits, sizeof bits);
    oldest->used = kept.clock;
    oldest->cos = std::cos(direction);
    oldest->sin = std::sin(direction);
    cosine = oldest->cos;
    sine = oldest->sin;
}

}  // namespace

void BeginCourse(Trajectory& course, std::int32_t startX, std::int32_t startY, std::int32_t targetX,
                 std::int32_t targetY) {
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
    CosSin(course.Direction, course.DirCos, course.DirSin);
    course.Remaining = PointDistance(startX, startY, targetX, targetY);
    course.Travelled = 0;
}

Trajectory InitTrajectory(Trajectory course, std::int32_t startX, std::int32_t startY, std::int32_t targetX,
                          std::int32_t targetY) {
    BeginCourse(course, startX, startY, targetX, targetY);
    return course;
}

void StepCourse(Trajectory& course, std::int32_t moveCount) {
    if (course.Travelled == TravelIdle || course.Travelled == TravelArrived) return;

    course.Travelled = WrappingAdd(course.Travelled, RoundHalfEven(moveCount * course.Speed));
    course.Heading = course.Direction;
    const std::int32_t nextX = WrappingAdd(course.StartX, RoundHalfEven(course.Travelled * course.DirCos));
    const std::int32_t nextY = WrappingAdd(course.StartY, RoundHalfEven(course.Travelled * course.DirSin));
    // The heading is the direction, so one product and quotient serve both.
    course.DirectionDeg = course.Direction * 180.0L / Pi;
    course.HeadingDeg = course.DirectionDeg;

    if (course.Mode == tmArrive) {
        // Arrival is only noticed once a step ends farther from the target than
        // the last one: a small overshoot still counts as on the way.
        const std::int32_t left = PointDistance(nextX, nextY, course.TargetX, course.TargetY);
        if (left > course.Remaining) {
            course.Travelled = TravelArrived;
            course.CurX = course.TargetX;
            course.CurY = course.TargetY;
            course.Remaining = 0;
            return;
        }
        course.Remaining = left;
    }
    course.CurX = nextX;
    course.CurY = nextY;
}

Trajectory StepTrajectory(Trajectory course, std::int32_t moveCount) {
    StepCourse(course, moveCount);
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
