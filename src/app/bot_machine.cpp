#include "app/bot_machine.h"

#include <cmath>
#include <filesystem>
#include <numbers>
#include <set>
#include <system_error>
#include <utility>

#include "platform/virtual_keys.h"
#include "world/item.h"
#include "world/milunit.h"

namespace kv {

namespace {

MainFormDeps BotDeps(const BotSetup& setup) {
    // Nobody looks at or listens to a computer player's machine.
    MainFormDeps deps{setup.app, setup.files, setup.boxes,  DisplayOptions{true, 1},
                      false,     setup.seed,  setup.seeded, 20};
    return deps;
}

PilotUnit SeenUnit(const TMilunit& unit) {
    PilotUnit seen;
    seen.Owner = unit.OwnerId;
    seen.Side = unit.Side;
    seen.Aircraft = unit.IsAircraft;
    seen.Airborne = unit.DrawZ() > 0;
    seen.X = unit.CentreX;
    seen.Y = unit.CentreY;
    seen.Angle = unit.Angle;
    seen.Throttle = unit.Throttle;
    seen.TopSpeed = unit.TopSpeed;
    seen.TurnFactor = unit.TurnFactor;
    seen.HitPoints = unit.HitPoints;
    return seen;
}

}  // namespace

PilotView ReadPilotView(const TMainForm& form) {
    PilotView view;
    const TMilunit* own = form.HasPlayerUnit ? form.PlayerUnit : nullptr;
    if (own && own->SetUpDone) {
        view.HasUnit = true;
        view.Own = SeenUnit(*own);
        view.EvadeCharge = own->EvadeCharge;
        view.EvadeState = own->EvadeState;
        view.Shells = own->Shells;
        view.Bombs = own->Bombs;
    }
    view.ShellCooldown = form.Controls.ShellCooldown;
    const TWorldEngine& world = form.SpriteEngine;
    for (int i = 0; i < world.Count(); ++i) {
        const TSprite& sprite = world.Item(i);
        if (const auto* unit = dynamic_cast<const TMilunit*>(&sprite)) {
            if (unit == own || !unit->SetUpDone || !unit->IsVisible || unit->HitPoints <= 0) continue;
            view.Others.push_back(SeenUnit(*unit));
        } else if (const auto* item = dynamic_cast<const TItem*>(&sprite)) {
            view.Items.push_back({static_cast<std::int32_t>(item->PosX) + item->SpriteWidth / 2,
                                  static_cast<std::int32_t>(item->PosY) + item->SpriteHeight / 2});
        }
    }
    return view;
}

BotMachine::BotMachine(BotSetup setup) : name_(setup.name), aircraft_(setup.aircraft), form_(BotDeps(setup)) {
    // Its logs are its own; a folder that cannot be made shows in the first log line written.
    std::error_code ec;
    std::filesystem::create_directories(setup.files.folder, ec);
    form_.FormCreate();
    // Its station on the objective, from the machine's own numbers (play starts them
    // afresh, so the game's own draws are not moved by this).
    const double bearing = form_.RandomInt(360) * std::numbers::pi / 180.0;
    const int radius = 60 + form_.RandomInt(100);
    memory_.StationX += static_cast<std::int32_t>(std::lround(std::cos(bearing) * radius));
    memory_.StationY += static_cast<std::int32_t>(std::lround(std::sin(bearing) * radius));
    form_.DrawsScreen = false;
    if (!setup.trace.empty()) trace_.emplace(setup.trace);
    form_.Choices.unitChoice = setup.unitChoice;
    form_.SetLobby(&lobby_);
    lobby_.SetHost(&host_);
}

BotMachine::~BotMachine() {
    // The session goes first: nothing it still delivers may reach a window half gone.
    lobby_.CloseSession();
    lobby_.SetHost(nullptr);
}

bool BotMachine::Join(std::unique_ptr<Session> session, SessionOpenParams params) {
    params.PlayerName = name_;
    lobby_.SetSession(std::move(session), std::move(params));
    form_.StartScene(gsPlay);
    lobby_.OpenSession();
    if (!failure_.empty()) {
        form_.StartScene(gsNone);
        return false;
    }
    return true;
}

void BotMachine::Host::OpenFailed(const std::string&, const std::exception& error) {
    bot_.failure_ = error.what();
    bot_.form_.LogError(bot_.name_ + " could not join: " + error.what());
}

void BotMachine::Tick() {
    if (form_.Scene == gsPlay) {
        EvenSides();
        decision_ = DecidePilot(ReadPilotView(form_), memory_);
        PressKeys(decision_.Keys);
    }
    form_.DXTimerTimer();
    if (!trace_) return;
    try {
        trace_->Write(ticks_++, form_);
    } catch (const std::exception& e) {
        // A trace that cannot be written ends; the game goes on.
        form_.HandleAppException(e);
        trace_.reset();
    }
}

// Just before the next unit is asked for, the side with fewer players gets it.
void BotMachine::EvenSides() {
    if (form_.HasPlayerUnit || form_.Respawn.RespawnCountdown != 1) return;
    std::set<std::int32_t> japanese;
    std::set<std::int32_t> allied;
    const TWorldEngine& world = form_.SpriteEngine;
    for (int i = 0; i < world.Count(); ++i)
        if (const auto* unit = dynamic_cast<const TMilunit*>(&world.Item(i)); unit && unit->HitPoints > 0)
            (unit->Side == asJapanese ? japanese : allied).insert(unit->OwnerId);
    const UnitChoiceRow* current = FindUnitChoice(form_.Choices.unitChoice);
    form_.Choices.unitChoice = ChooseBotUnit(aircraft_, static_cast<int>(japanese.size()),
                                             static_cast<int>(allied.size()), current ? current->Side : asAllied);
}

// The keys go in as a keyboard's do: the key table first (the tick's polling reads it),
// then the key event. V, B and C are let go the tick after they went down.
void BotMachine::PressKeys(const PilotKeys& keys) {
    struct Binding {
        bool PilotKeys::*field;
        int key;
        bool once;
    };
    static constexpr Binding bindings[] = {
        {&PilotKeys::Up, VK_UP, false},       {&PilotKeys::Down, VK_DOWN, false}, {&PilotKeys::Left, VK_LEFT, false},
        {&PilotKeys::Right, VK_RIGHT, false}, {&PilotKeys::Gun, VK_SPACE, false}, {&PilotKeys::Shell, VK_V, true},
        {&PilotKeys::Bomb, VK_B, true},       {&PilotKeys::Evade, VK_C, true},
    };
    for (const Binding& b : bindings) {
        const bool was = held_.*b.field;
        const bool wanted = keys.*b.field && !(b.once && was);
        if (wanted == was) continue;
        held_.*b.field = wanted;
        form_.DXInputDevice.SetKeyDown(b.key, wanted);
        if (wanted)
            form_.FormKeyDown(b.key);
        else
            form_.FormKeyUp(b.key);
    }
}

}  // namespace kv
