// What the world's sprites ask of this machine for combat and pick-ups: the host's
// verdicts go out through the lobby (which hands them to this machine too), and the
// local player's unit is let go when it is removed.
#include "app/main_form.h"
#include "net/lobby.h"

namespace kv {

namespace {
// The name of a number nobody holds, also without a lobby.
constexpr const char* Somebody = "誰か";
}  // namespace

void TMainForm::SendHitPoints(std::int32_t hitPoints, std::int32_t owner, bool pickUp) {
    if (lobby_) lobby_->SendHitPoints(hitPoints, owner, pickUp);
}

void TMainForm::SendAmmo(std::int32_t shells, std::int32_t bombs, std::int32_t rounds, bool pickUp,
                         std::int32_t owner) {
    if (lobby_) lobby_->SendAmmo(shells, bombs, rounds, pickUp, owner);
}

void TMainForm::SendScoreChange(std::int32_t change, std::int32_t owner) {
    if (lobby_) lobby_->SendScoreChange(change, owner);
}

void TMainForm::SendItem(std::int32_t kind, std::int32_t x, std::int32_t y, std::int32_t itemNo, bool present) {
    if (lobby_) lobby_->SendItem(kind, x, y, itemNo, present);
}

void TMainForm::SendNotice(const std::string& text) {
    if (lobby_) lobby_->SendNotice(text);
}

std::string TMainForm::LookupPlayerName(std::int32_t player) const {
    return lobby_ ? lobby_->LookupPlayerName(player) : std::string(Somebody);
}

void TMainForm::ReleasePlayerUnit() {
    HasPlayerUnit = false;
    PlayerUnit = nullptr;
    CameraTarget = nullptr;
    // Forgotten as well as killed: the sweep frees it, and a later unit makes its own.
    if (CameraSprite) CameraSprite->Kill();
    CameraSprite = nullptr;
}

void TMainForm::StartRespawnCountdown(std::int32_t ticks) { Respawn.RespawnCountdown = ticks; }

}  // namespace kv
