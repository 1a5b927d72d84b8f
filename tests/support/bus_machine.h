// One complete machine of the game on an in-process bus: its window, its lobby and its
// end of the session, opened and playing as soon as it is made. Several of them in one
// test are a networked game without sockets.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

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

}  // namespace kv::test
