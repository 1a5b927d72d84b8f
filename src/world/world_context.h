// What the world's sprites may ask of the machine they live on. The main window
// implements it; a sprite reaches it through the world engine it was made on, so every
// sprite constructor still takes just the engine. When a sprite needs something new
// from outside, it is added here, never fetched around this interface.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "platform/sprite_engine.h"

namespace kv {

class TDXImageList;
class TMilunit;

class WorldContext {
public:
    virtual ~WorldContext() = default;

    virtual const TDXImageList& Images() const = 0;
    // Plays a named effect if its source (a view position) is near this machine's player.
    virtual void PlaySoundAt(std::string_view name, bool wait, double x, double y) = 0;
    // The overview map is shown instead of the world: sprites skip their own drawing.
    virtual bool MapMode() const = 0;
    // This machine decides hits, kills and pick-ups.
    virtual bool IsHost() const = 0;
    // The start-up choice to draw the map background.
    virtual bool BackgroundOption() const = 0;
    virtual int DisplayWidth() const = 0;
    virtual int DisplayHeight() const = 0;
    // The machine's own random generator (each machine draws from its own).
    virtual std::mt19937& Random() = 0;
    // The sprite is this machine's player unit (HasPlayerUnit and PlayerUnit).
    virtual bool IsPlayerUnit(const TSprite& sprite) const = 0;
    // The aim-view distance shown on the heads-up display.
    virtual void SetTargetDistance(std::int32_t distance) = 0;
    // The local player's unit, or none while there is none.
    virtual TMilunit* GetPlayerUnit() const = 0;
    // The unit the camera follows; the camera lets go of it once the unit is destroyed.
    virtual TMilunit* GetCameraTarget() const = 0;
    virtual void SetCameraTarget(TMilunit* unit) = 0;

    // The host's verdicts and the pick-ups, broadcast to every player and handled on
    // this machine too, inside the call. Hit points, stores and rounds are absolute
    // values; a score change is added to the owner's score.
    virtual void SendHitPoints(std::int32_t hitPoints, std::int32_t owner, bool pickUp) = 0;
    virtual void SendAmmo(std::int32_t shells, std::int32_t bombs, std::int32_t rounds, bool pickUp,
                          std::int32_t owner) = 0;
    virtual void SendScoreChange(std::int32_t change, std::int32_t owner) = 0;
    // An item's announcement (present) or its removal (not present), matched by number.
    virtual void SendItem(std::int32_t kind, std::int32_t x, std::int32_t y, std::int32_t itemNo, bool present) = 0;
    // A line for everybody's notice line and play log.
    virtual void SendNotice(const std::string& text) = 0;
    // The session name of a player number; "誰か" for a number nobody in the session has.
    virtual std::string LookupPlayerName(std::int32_t player) const = 0;
    // This machine's player unit is being removed: forget it and kill the camera that
    // followed it, so that nothing points at the unit once the sweep frees it.
    virtual void ReleasePlayerUnit() = 0;
    // Starts the count of ticks after which the play tick asks for the player's next unit.
    virtual void StartRespawnCountdown(std::int32_t ticks) = 0;
};

// The world's sprite engine: the platform engine plus the machine it belongs to.
class TWorldEngine : public TSpriteEngine {
public:
    TWorldEngine(TDirectDrawSurface* surface, WorldContext& context) : TSpriteEngine(surface), context_(context) {}
    WorldContext& Context() const { return context_; }

private:
    WorldContext& context_;
};

// The machine of a sprite made on the world engine.
inline WorldContext& ContextOf(const TSprite& sprite) { return static_cast<TWorldEngine&>(sprite.Engine()).Context(); }

}  // namespace kv
