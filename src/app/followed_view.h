// The view a replay's watcher sees the world from. The world keeps its own camera, the
// recording machine's, which decides what lies on its screen (debris beyond it goes, the
// gun sight follows it); the picture alone may be drawn from another player's unit.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/sprite_engine.h"

namespace kv {

class TMilunit;

class FollowedView {
public:
    // The player whose unit the picture follows; none: the machine's own view.
    std::optional<std::int32_t> Player() const { return player_; }
    // The next player after the one followed, in number order, who has a unit in the
    // world (`own`, the machine's own player, aside); after the last, the own view again.
    void Next(const TSpriteEngine& world, std::int32_t own);
    // Follows that player from the next picture (none: the own view).
    void Follow(std::optional<std::int32_t> player);

    // Draws the world from the view (from the world's own with `ownView`, as the overview
    // map is): the world's scroll stands where it was afterwards.
    void Draw(TSpriteEngine& world, bool ownView = false);
    // Where the last picture was drawn from, against the world's own view: what moves
    // the things drawn in the world's own view coordinates (the sight's cross).
    double ShiftX() const { return shiftX_; }
    double ShiftY() const { return shiftY_; }

    // The players with a unit in the world (not one being removed), each once, by number.
    static std::vector<std::int32_t> PlayersInWorld(const TSpriteEngine& world);
    // The followed player's living unit (the first of theirs), or none.
    static const TMilunit* UnitOf(const TSpriteEngine& world, std::int32_t player);
    // How far the view goes each picture towards its place ahead of the followed unit.
    static constexpr double Glide = 0.2;

private:
    std::optional<std::int32_t> player_;
    bool placed_ = false;  // the view has a place of its own (it glides from it)
    double x_ = 0, y_ = 0;
    double shiftX_ = 0, shiftY_ = 0;
};

}  // namespace kv
