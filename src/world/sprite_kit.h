// Small pieces the world's sprites share: taking a picture with its size and frames,
// starting a straight course the way every creator does and following it, centring one
// sprite on another, and the machine's dice.
#pragma once

#include <cstdint>
#include <random>
#include <string_view>
#include <type_traits>
#include <typeinfo>

#include "platform/sprite_engine.h"
#include "world/geometry.h"

namespace kv {

class TPictureCollectionItem;

// Shows the named picture: its pattern size becomes the sprite's size, and its
// pattern count the frame count when it has a pattern size (none otherwise).
const TPictureCollectionItem& UsePicture(TImageSprite& sprite, std::string_view name);

// A straight course as creators start it: idle, from the sprite's rounded position,
// at the given speed (pixels per move-count unit) along direction (radians).
Trajectory StraightCourse(double x, double y, long double speed, long double direction, std::int32_t spread = 0);

// One step along the course, the sprite following to where the course now stands.
void StepAlong(TSprite& sprite, Trajectory& course, int moveCount);
// The same from the sprite's whole-pixel position: the course is rebuilt there first,
// so each move is a whole step whatever the fractions before.
void StepFromHere(TSprite& sprite, Trajectory& course, int moveCount);

// The position that puts a sprite of the given size on the centre of another.
double CentredX(const TSprite& on, int width);
double CentredY(const TSprite& on, int height);

// A uniform whole number in 0 .. below-1 (0 when there is no choice).
std::int32_t RandomBelow(std::mt19937& random, std::int32_t below);

// Angle in whole degrees behind a heading, up to 10 degrees either side of straight
// back, as smoke drifts away from whatever made it.
std::int32_t DriftBehind(std::mt19937& random, long double headingDeg);

inline constexpr long double CourseTurnRate = 3.14159265358979323846264338327950288L / 60;

// Whether two class names, as typeid's name() gives them, are the same, letter by
// letter. Names that differ mean classes that differ; the names of two classes of
// the game part a few letters in, so this ends sooner than the library's comparison.
inline bool SameTypeName(const char* a, const char* b) {
    for (;; ++a, ++b) {
        if (*a != *b) return false;
        if (*a == '\0') return true;
    }
}

// The sprite as a T when it is one. A T has no subclasses, so its exact type answers as
// a dynamic_cast would, without the walk through the class tree that a collision
// handler would otherwise make for every sprite it meets. Where the names agree,
// type_info's own comparison has the last word (it tells apart classes of the same
// name that are local to different files).
template <class T>
T* AsExactly(TSprite& sprite) {
    static_assert(std::is_final_v<T>);
    const std::type_info& type = typeid(sprite);
    const bool same = &type == &typeid(T) || (SameTypeName(type.name(), typeid(T).name()) && type == typeid(T));
    return same ? static_cast<T*>(&sprite) : nullptr;
}

// The course fields a trace shows for a moving sprite.
void DescribeCourse(FieldSink& sink, const Trajectory& course);

}  // namespace kv
