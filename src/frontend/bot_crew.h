// The computer players this program brings to the session it hosts or joins (--bots N):
// each a machine of its own in this process, joined over the same kind of session as
// the player's, on the in-process bus for a practice game and over TCP for a network
// game. They join once the player's session is open and tick with the player's machine.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/bot_machine.h"
#include "platform/inprocess_session.h"

namespace kv {

struct BotCrewSetup {
    TApplication& app;
    ProgramFiles files;  // the player's; each computer player keeps its logs under bots/NAME
    MessageBoxes& boxes;
    int count = 0;
    std::optional<std::uint64_t> seed;
    int playerUnit = 0;  // the player's unit choice: the computer players even the sides around it
    // The player's trace: each computer player writes its own beside it, NAME.BOTn.EXT.
    std::filesystem::path trace;
};

class BotCrew {
public:
    explicit BotCrew(BotCrewSetup setup);
    ~BotCrew();
    BotCrew(const BotCrew&) = delete;
    BotCrew& operator=(const BotCrew&) = delete;

    bool Wanted() const { return setup_.count > 0; }
    int WantedCount() const { return setup_.count; }
    // The connection dialog's choice, made before the session opens.
    void SetCount(int count) {
        if (!launched_) setup_.count = count;
    }
    // The practice game's session, hosted by the player's machine on a bus the computer
    // players join.
    std::unique_ptr<Session> SoloSession(const std::string& playerName);

    // Every turn of the program's loop: once the player's session is open the computer
    // players join it; then their sessions' events.
    void Poll(TDXPlayForm& playerLobby);
    // Every tick of the player's machine: one tick of each computer player.
    void Tick();

    std::size_t Count() const { return bots_.size(); }
    BotMachine& Bot(std::size_t i) { return *bots_[i]; }

private:
    void Launch(TDXPlayForm& playerLobby);
    std::unique_ptr<Session> MakeSession(TDXPlayForm& playerLobby, std::size_t joining, SessionOpenParams& params);

    BotCrewSetup setup_;
    std::optional<InProcessBus> bus_;
    std::vector<std::unique_ptr<BotMachine>> bots_;
    bool launched_ = false;
};

}  // namespace kv
