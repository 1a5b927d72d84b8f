// The receiving half of the game protocol: what each record does to this machine's
// world, and the records this machine fills from its own unit.
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "app/main_form.h"
#include "net/lobby.h"
#include "platform/clock.h"
#include "world/camera.h"
#include "world/gun_table.h"
#include "world/item.h"
#include "world/milunit.h"
#include "world/rounding.h"
#include "world/unit_types.h"

namespace kv {

namespace {

// The replicated fields of a unit, as both unit records carry them.
UnitRecord RecordOf(const TMilunit& unit) {
    UnitRecord r;
    r.X = RoundHalfEven(unit.PosX);
    r.Y = RoundHalfEven(unit.PosY);
    r.Z = unit.DrawZ();
    r.Visible = unit.IsVisible;
    r.PhaseTimer = unit.PhaseTimer;
    r.OwnerId = unit.OwnerId;
    r.LifeState = unit.LifeState;
    r.GunFiring = unit.GunFiring;
    r.Course = unit.Course;
    r.Angle = unit.Angle;
    r.Turning = unit.Turning;
    r.HitPoints = unit.HitPoints;
    r.SmokeTimer = unit.SmokeTimer;
    r.TopSpeed = unit.TopSpeed;
    r.Throttle = unit.Throttle;
    r.TurnFactor = unit.TurnFactor;
    r.CentreX = unit.CentreX;
    r.CentreY = unit.CentreY;
    r.MoveTicks = unit.MoveTicks;
    r.ControlFlags = unit.ControlFlags;
    return r;
}

// What both messages write into a unit; hit points and visibility only the announce.
// The owner is never the record's word: a unit record is about its sender's own unit,
// whatever number the sender wrote in it (another player's, or none, would make a
// second unit of that player, or one that outlives its owner).
void WriteCommonFields(TMilunit& unit, const UnitRecord& r) {
    unit.PosX = r.X;
    unit.PosY = r.Y;
    unit.SetDrawZ(r.Z);
    unit.PhaseTimer = r.PhaseTimer;
    unit.LifeState = r.LifeState;
    unit.GunFiring = r.GunFiring;
    unit.Course = r.Course;
    unit.Angle = r.Angle;
    unit.Turning = r.Turning;
    unit.SmokeTimer = r.SmokeTimer;
    unit.TopSpeed = r.TopSpeed;
    unit.Throttle = r.Throttle;
    unit.TurnFactor = r.TurnFactor;
    unit.CentreX = r.CentreX;
    unit.CentreY = r.CentreY;
    unit.ControlFlags = r.ControlFlags;
}

std::int32_t ChoiceOfType(UnitType type) {
    for (std::size_t i = 0; i < UnitChoices.size(); ++i)
        if (UnitChoices[i].Type == type) return static_cast<std::int32_t>(i);
    return 0;
}

}  // namespace

TMilunit* TMainForm::FindUnit(std::int32_t owner) const {
    for (int i = 0; i < SpriteEngine.Count(); ++i)
        if (auto* unit = dynamic_cast<TMilunit*>(&SpriteEngine.Item(i)); unit && unit->OwnerId == owner) return unit;
    return nullptr;
}

void TMainForm::HandleGameMessage(const NetMessage& message, std::int32_t sender) {
    const bool playing = Scene == gsPlay;
    if (const auto* m = std::get_if<UnitAnnounceMessage>(&message)) {
        if (playing) ApplyUnitAnnounce(*m, sender);
    } else if (const auto* m = std::get_if<UnitStateMessage>(&message)) {
        if (playing) ApplyUnitState(*m, sender);
    } else if (const auto* m = std::get_if<ItemMessage>(&message)) {
        if (playing) ApplyItemMessage(*m);
    } else if (const auto* m = std::get_if<HitPointsMessage>(&message)) {
        TMilunit* unit = FindUnit(m->OwnerId);
        if (!unit) return;
        unit->HitPoints = m->HitPoints;
        if (m->PickUp && HasPlayerUnit && unit == PlayerUnit) PlaySoundAt("gethp", false, unit->ViewX(), unit->ViewY());
    } else if (const auto* m = std::get_if<AmmoMessage>(&message)) {
        TMilunit* unit = FindUnit(m->OwnerId);
        if (!unit) return;
        unit->Shells = m->Shells;
        unit->Bombs = m->Bombs;
        if (unit->GunPos) unit->GunPos->Rounds.fill(m->Rounds);
        if (m->PickUp && HasPlayerUnit && unit == PlayerUnit)
            PlaySoundAt("getammo", false, unit->ViewX(), unit->ViewY());
    } else if (const auto* m = std::get_if<ScoreChangeMessage>(&message)) {
        TMilunit* unit = FindUnit(m->OwnerId);
        if (!unit) return;
        unit->OwnerScore = static_cast<std::int32_t>(static_cast<std::uint32_t>(unit->OwnerScore) +
                                                     static_cast<std::uint32_t>(m->Change));
        if (HasPlayerUnit && unit == PlayerUnit) Score = unit->OwnerScore;
        TallyScoreChange(m->OwnerId, m->Change, unit->OwnerScore);
    } else if (const auto* m = std::get_if<OccupationMessage>(&message)) {
        Census.JapanOccupation = m->JapanOccupation;
        Census.AlliedOccupation = m->AlliedOccupation;
        Census.OccupationHeard = true;
    } else if (const auto* m = std::get_if<StateDigestMessage>(&message)) {
        if (playing && !IsHost()) CompareStateDigest(*m);
    }
}

void TMainForm::ApplyUnitAnnounce(const UnitAnnounceMessage& m, std::int32_t sender) {
    if (FindUnit(sender)) return;
    auto* unit = new TMilunit(SpriteEngine);
    WriteCommonFields(*unit, m.Unit);
    unit->HitPoints = m.Unit.HitPoints;
    unit->IsVisible = m.Unit.Visible;
    unit->OwnerScore = m.OwnerScore;
    if (const UnitChoiceRow* choice = FindUnitChoice(m.UnitChoice)) {
        unit->TypeId = choice->Type;
        unit->Side = choice->Side;
    } else {
        unit->TypeId = 15;
    }
    unit->PosX = unit->Side == asJapanese ? 415 : 8515;
    unit->PosY = unit->Side == asJapanese ? 2550 : 8550;
    unit->OwnerId = sender;
    PlayerTally& tally = Tallies[sender];
    tally.Seen = true;
    tally.Side = unit->Side;
    tally.UnitType = unit->TypeId;
    tally.Score = unit->OwnerScore;
    if (lobby_ && sender == lobby_->LocalPlayer()) {
        PlayerUnit = unit;
        CameraTarget = unit;
        CameraSprite = new TCameraPos(SpriteEngine);
        HasPlayerUnit = true;
        return;
    }
    AnnounceOwnUnit();
    if (IsHost()) HurtUnitsRepeatTimer = HurtUnitsRepeatTicks;
    // The host tells the newcomer of every item lying on the map.
    if (!IsHost()) return;
    for (int i = 0; i < SpriteEngine.Count(); ++i)
        if (const auto* item = dynamic_cast<const TItem*>(&SpriteEngine.Item(i)))
            lobby_->SendItem(item->Kind, RoundHalfEven(item->PosX), RoundHalfEven(item->PosY), item->ItemNo, true);
}

void TMainForm::ApplyItemMessage(const ItemMessage& m) {
    TItem* item = nullptr;
    for (int i = 0; i < SpriteEngine.Count() && !item; ++i)
        if (auto* it = dynamic_cast<TItem*>(&SpriteEngine.Item(i)); it && it->ItemNo == m.ItemNo) item = it;
    if (!item) item = new TItem(SpriteEngine);
    // A removal for an unknown number still makes the item, which the sweep then frees.
    if (!m.Present) item->Kill();
    item->PosX = m.X;
    item->PosY = m.Y;
    item->ItemNo = m.ItemNo;
    item->Kind = m.ItemKind;
}

void TMainForm::ApplyUnitState(const UnitStateMessage& m, std::int32_t sender) {
    TMilunit* unit = nullptr;
    for (int i = 0; i < SpriteEngine.Count() && !unit; ++i)
        if (auto* u = dynamic_cast<TMilunit*>(&SpriteEngine.Item(i)); u && u->HitPoints > 0 && u->OwnerId == sender)
            unit = u;
    if (!unit) return;
    WriteCommonFields(*unit, m.Unit);
    unit->AimOffsetX = m.AimOffsetX;
    unit->AimOffsetY = m.AimOffsetY;
    // Run the owner's state forward by the moves this copy made beyond the sender's, as
    // far as the sender's budget for this tick goes; beyond it the unit stands where the
    // record puts it.
    const std::int64_t behind = std::int64_t{unit->MoveTicks} - m.Unit.MoveTicks;
    if (behind > 0 && replayBudget_.Take(sender, behind)) {
        for (std::int64_t i = 0; i < behind; ++i) unit->DriveUnit(MoveCount);
    } else if (behind > 0 && replayBudget_.ShouldTell(sender, App().Now())) {
        HandleAppException(std::runtime_error("The unit states of player " + std::to_string(sender) + " ask for " +
                                              std::to_string(behind) + " moves to be replayed, more than " +
                                              std::to_string(ReplayBudget::MovesPerTick) +
                                              " a tick: such states are taken as they are"));
    }
    unit->MoveTicks = m.Unit.MoveTicks;
}

void TMainForm::AnnounceOwnUnit() {
    if (!HasPlayerUnit || !lobby_) return;
    UnitAnnounceMessage m;
    m.Unit = RecordOf(*PlayerUnit);
    m.UnitChoice = ChoiceOfType(PlayerUnit->TypeId);
    m.OwnerScore = PlayerUnit->OwnerScore;
    lobby_->SendUnitAnnounce(m);
}

void TMainForm::SendUnitState() {
    if (!HasPlayerUnit || !lobby_) return;
    UnitStateMessage m;
    m.Unit = RecordOf(*PlayerUnit);
    m.AimOffsetX = PlayerUnit->AimOffsetX;
    m.AimOffsetY = PlayerUnit->AimOffsetY;
    lobby_->SendUnitUpdate(m);
}

// --- what the lobby asks of the window ------------------------------------------------

void TMainForm::ShowNotice(const std::string& line) {
    Notice.NoticeText = line;
    Notice.NoticeAge = 0;
}

void TMainForm::AppendStampedLog(const std::string& line) { AppendPlayLog(DateTimeStamp() + " : " + line); }

void TMainForm::LogError(const std::string& line) { HandleAppException(std::runtime_error(line)); }

void TMainForm::ShowGame() {
    DXDraw.Show();
    if (Choices.fullScreen) SetFullScreen(true);
}

void TMainForm::SetGameCaption(const std::string& caption) { DXDraw.SetCaption(caption); }

void TMainForm::ClearControlFlags() { Controls.ControlFlags = 0; }

std::int32_t TMainForm::CurrentScore() const { return Score; }

std::int32_t TMainForm::UnitChoice() const { return Choices.unitChoice; }

void TMainForm::Occupation(std::int32_t& japan, std::int32_t& allied) const {
    japan = Census.JapanOccupation;
    allied = Census.AlliedOccupation;
}

void TMainForm::OpenFailed(const std::string& message, const std::exception& error) {
    Boxes().Show(MessageKind::Error, deps_.app.Title, message);
    // Giving up at the dialog is the player's choice, not an error worth a log line.
    if (!dynamic_cast<const SessionCancelled*>(&error)) HandleAppException(error);
    Terminate(1);
}

}  // namespace kv
