/*
 * Builds a machine by tying its form and its lobby to each other and giving the lobby an end of
 * the shared bus, then lets a game grow by such machines. BusGame's Pump does the polling: Join
 * runs it after adding a machine.
 */
#include "support/bus_machine.h"

#include <fstream>
#include <iterator>
#include <memory>

#include "world/milunit.h"

namespace kv::test {

BusMachine::BusMachine(TApplication& app, InProcessBus& bus, const std::string& name, int unitChoice,
                       std::function<std::unique_ptr<Session>(std::unique_ptr<Session>)> wrap)
    : fixture(MainFormSetup{false, {}, &app}) {
    TMainForm& form = fixture.Form();
    form.SetLobby(&lobby);
    lobby.SetHost(&form);
    SessionOpenParams params;
    params.PlayerName = name;
    // The wrapper is in place before the session is handed over, and the play scene is started
    // before the session opens.
    lobby.WrapSession = std::move(wrap);
    lobby.SetSession(std::make_unique<InProcessSession>(bus), params);
    form.Choices.unitChoice = unitChoice;
    form.StartScene(gsPlay);
    lobby.OpenSession();
}

int BusMachine::Units() {
    int n = 0;
    for (int i = 0; i < Form().SpriteEngine.Count(); ++i)
        n += dynamic_cast<TMilunit*>(&Form().SpriteEngine.Item(i)) != nullptr;
    return n;
}

std::string BusMachine::PlayLog() {
    std::ifstream in(Form().Files().Writable("netplay.log"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

BusMachine& BusGame::Join(const std::string& name, int unitChoice, Wrap wrap) {
    machines.push_back(std::make_unique<BusMachine>(app, bus, name, unitChoice, std::move(wrap)));
    Pump();
    return *machines.back();
}

void BusGame::Pump() {
    // Machines are polled in joining order, so an answer to one already polled waits for the next
    // round; hence several.
    for (int round = 0; round < 6; ++round)
        for (auto& m : machines) m->lobby.Poll();
}

}  // namespace kv::test
