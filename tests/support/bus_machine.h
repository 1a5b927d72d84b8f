// One complete machine of the game on an in-process bus: its window, its lobby and its
// end of the session, opened and playing as soon as it is made. Several of them in one
// test are a networked game without sockets.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/lobby.h"
#include "platform/inprocess_session.h"
#include "support/main_form_fixture.h"

namespace kv::test {

struct BusMachine {
    // `wrap`, when given, stands in front of the machine's end of the bus (a fixture that
    // loses or alters what the machine takes in).
    BusMachine(TApplication& app, InProcessBus& bus, const std::string& name, int unitChoice,
               std::function<std::unique_ptr<Session>(std::unique_ptr<Session>)> wrap = nullptr);

    TMainForm& Form() { return fixture.Form(); }
    std::int32_t Id() const { return lobby.LocalPlayer(); }
    // The combat units this machine's world holds.
    int Units();
    // The whole of this machine's netplay.log.
    std::string PlayLog();

    MainFormFixture fixture;
    TDXPlayForm lobby;
};

// A game of machines joining one in-process bus in turn.
struct BusGame : ::testing::Test {
    using Wrap = std::function<std::unique_ptr<Session>(std::unique_ptr<Session>)>;
    // A new machine, hands round what its joining sent, and gives it back.
    BusMachine& Join(const std::string& name, int unitChoice, Wrap wrap = nullptr);
    // Hands every machine its waiting records until nothing moves any more.
    void Pump();

    TApplication app;
    InProcessBus bus;
    std::vector<std::unique_ptr<BusMachine>> machines;
};

}  // namespace kv::test
