/*
 * Ties a sprite to a picture from its machine's image list and to a Trajectory that moves it.
 * StraightCourse builds the course; StepAlong then advances it, while StepFromHere first restarts
 * it at the sprite's own rounded position. In both steps the course leads: PosX and PosY are
 * overwritten with its CurX and CurY.
 */
#include "world/sprite_kit.h"

#include "platform/image_list.h"
#include "world/rounding.h"
#include "world/world_context.h"

namespace kv {

const TPictureCollectionItem& UsePicture(TImageSprite& sprite, std::string_view name) {
    const TPictureCollectionItem& image = ContextOf(sprite).Images().Find(name);
    // The sprite keeps a pointer into the image list, so the entry has to outlive its use here.
    sprite.Image = &image;
    sprite.SpriteWidth = image.PatternWidth();
    sprite.SpriteHeight = image.PatternHeight();
    sprite.AnimFrames = image.HasPatternSize() ? image.PatternCount() : 0;
    return image;
}

Trajectory StraightCourse(double x, double y, long double speed, long double direction, std::int32_t spread) {
    const std::int32_t cx = RoundHalfEven(x);
    const std::int32_t cy = RoundHalfEven(y);
    Trajectory course;
    course.Speed = speed;
    course.Travelled = TravelIdle;
    course.CurX = cx;
    course.CurY = cy;
    course.TurnRate = CourseTurnRate;
    course.Mode = tmAngle;
    course.Spread = spread;
    course.Direction = direction;
    return InitTrajectory(course, cx, cy, 0, 0);
}

// The int width is halved in whole numbers: a width of 25 takes off 12.
double CentredX(const TSprite& on, int width) { return on.PosX + on.SpriteWidth / 2 - width / 2; }
double CentredY(const TSprite& on, int height) { return on.PosY + on.SpriteHeight / 2 - height / 2; }

std::int32_t RandomBelow(std::mt19937& random, std::int32_t below) {
    // Also keeps the upper bound below from falling under 0, which the distribution does not
    // allow.
    if (below <= 1) return 0;
    return std::uniform_int_distribution<std::int32_t>(0, below - 1)(random);
}

std::int32_t DriftBehind(std::mt19937& random, long double headingDeg) {
    const std::int32_t r = RandomBelow(random, 20);
    // A heading off the wire may be anything; the sum wraps rather than overflowing.
    auto a = static_cast<std::int32_t>(static_cast<std::uint32_t>(r) +
                                       static_cast<std::uint32_t>(Truncate(headingDeg)) + 170u);
    // One subtraction is enough for headings of 0 to 359: the largest sum, 359 + 19 + 170 = 548,
    // becomes 188.
    if (a >= 360) a -= 360;
    return a;
}

}  // namespace kv

namespace kv {
void StepAlong(TSprite& sprite, Trajectory& course, int moveCount) {
    StepCourse(course, moveCount);
    sprite.PosX = course.CurX;
    sprite.PosY = course.CurY;
}

void StepFromHere(TSprite& sprite, Trajectory& course, int moveCount) {
    BeginCourse(course, RoundHalfEven(sprite.PosX), RoundHalfEven(sprite.PosY), 0, 0);
    StepAlong(sprite, course, moveCount);
}

void DescribeCourse(FieldSink& sink, const Trajectory& course) {
    sink.Field("Course.Travelled", static_cast<long long>(course.Travelled));
    sink.Field("Course.Speed", static_cast<double>(course.Speed));
    sink.Field("Course.Direction", static_cast<double>(course.Direction));
    sink.Field("Course.CurX", static_cast<long long>(course.CurX));
    sink.Field("Course.CurY", static_cast<long long>(course.CurY));
}
}  // namespace kv
