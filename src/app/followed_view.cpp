/*
 * Chooses whose unit a replay picture is drawn from, and draws it by lending the world another
 * scroll for one Draw call. Next and Follow store only a player number; Draw looks the unit up
 * afresh each time, so no sprite pointer is kept between pictures.
 */
#include "app/followed_view.h"

#include <algorithm>

#include "world/camera.h"
#include "world/milunit.h"

namespace kv {

std::vector<std::int32_t> FollowedView::PlayersInWorld(const TSpriteEngine& world) {
    std::vector<std::int32_t> players;
    for (int i = 0; i < world.Count(); ++i)
        if (const auto* unit = dynamic_cast<const TMilunit*>(&world.Item(i));
            unit && !unit->IsDead() && unit->IsVisible)
            players.push_back(unit->OwnerId);
    // Sorting comes first because unique drops only neighbouring duplicates, and Next relies on
    // the ascending order.
    std::sort(players.begin(), players.end());
    players.erase(std::unique(players.begin(), players.end()), players.end());
    return players;
}

const TMilunit* FollowedView::UnitOf(const TSpriteEngine& world, std::int32_t player) {
    for (int i = 0; i < world.Count(); ++i)
        if (const auto* unit = dynamic_cast<const TMilunit*>(&world.Item(i));
            unit && !unit->IsDead() && unit->IsVisible && unit->OwnerId == player)
            return unit;
    return nullptr;
}

void FollowedView::Next(const TSpriteEngine& world, std::int32_t own) {
    for (std::int32_t player : PlayersInWorld(world)) {
        // With players 2, 5 and 7 and own 5, repeated calls give 2, 7, then the own view.
        // Comparing numbers still works once the followed player has no unit.
        if (player == own || (player_ && player <= *player_)) continue;
        Follow(player);
        return;
    }
    Follow(std::nullopt);
}

// The view glides from wherever the picture was last drawn.
void FollowedView::Follow(std::optional<std::int32_t> player) { player_ = player; }

void FollowedView::Draw(TSpriteEngine& world, bool ownView) {
    const double ownX = world.PosX, ownY = world.PosY;
    if (!placed_) {
        x_ = ownX;
        y_ = ownY;
        placed_ = true;
    }
    // The own view is taken at once, without gliding.
    if (!player_ || ownView) {
        x_ = ownX;
        y_ = ownY;
    } else if (const TMilunit* unit = UnitOf(world, *player_)) {
        long double aheadX = 0, aheadY = 0;
        LookAheadOffset(*unit, aheadX, aheadY);
        // A gap of 100 shrinks to 80, then 64.
        x_ += (static_cast<double>(aheadX) - x_) * Glide;
        y_ += (static_cast<double>(aheadY) - y_) * Glide;
    }
    // A followed player without a unit (between a loss and the next): the view holds.
    shiftX_ = x_ - ownX;
    shiftY_ = y_ - ownY;
    world.PosX = x_;
    world.PosY = y_;
    world.Draw();
    world.PosX = ownX;
    world.PosY = ownY;
}

}  // namespace kv
