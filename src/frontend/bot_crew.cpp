/*
 * Makes the computer players and brings each into the player's session. Poll waits until that
 * session is open and then runs Launch once, which builds the machines one after another, has
 * MakeSession make a session for each and joins it. In a practice game SoloSession has to come
 * before that, because the bus it creates is what MakeSession goes by when it chooses between an
 * in-process and a TCP session. Afterwards Poll and Tick pass each call on to the bots.
 */
#include "frontend/bot_crew.h"

#include <cstdio>
#include <utility>

#include "platform/tcp_session.h"
#include "world/unit_types.h"

namespace kv {

BotCrew::BotCrew(BotCrewSetup setup) : setup_(std::move(setup)) {}

// The computer players leave before the player's machine does.
BotCrew::~BotCrew() { bots_.clear(); }

std::unique_ptr<Session> BotCrew::SoloSession(const std::string& playerName) {
    bus_.emplace();
    auto session = std::make_unique<InProcessSession>(*bus_);
    SessionOpenParams params;
    params.PlayerName = playerName;
    params.Mode = SessionOpenMode::Create;
    session->Open(params);
    return session;
}

void BotCrew::Poll(TDXPlayForm& playerLobby) {
    if (!launched_ && Wanted() && playerLobby.SessionOpen()) Launch(playerLobby);
    for (auto& bot : bots_) bot->Poll();
}

void BotCrew::Tick() {
    for (auto& bot : bots_) bot->Tick();
}

std::unique_ptr<Session> BotCrew::MakeSession(TDXPlayForm& playerLobby, std::size_t joining,
                                              SessionOpenParams& params) {
    params.Mode = SessionOpenMode::Join;
    if (bus_) return std::make_unique<InProcessSession>(*bus_);
    // Over the network, to the host the player joined, or to this machine when it hosts.
    const SessionOpenParams& player = playerLobby.OpenParams();
    // The player's HostAddress counts only when the player joined and it is not empty; otherwise
    // the bot goes to the loopback address.
    params.HostAddress = playerLobby.IsHost() || player.HostAddress.empty() ? "127.0.0.1" : player.HostAddress;
    params.Port = player.Port;
    TcpSessionOptions tcp;
    tcp.ErrorSink = [this, joining](const std::string& line) { bots_[joining]->Form().ReportPeerError(line); };
    // While one joins, the machines already in the session (ours among them) answer it.
    tcp.WhileJoining = [this, &playerLobby, joining] {
        playerLobby.Poll();
        for (std::size_t i = 0; i < joining && i < bots_.size(); ++i) bots_[i]->Poll();
    };
    return std::make_unique<TcpSession>(std::move(tcp));
}

void BotCrew::Launch(TDXPlayForm& playerLobby) {
    // Set before the joins, so a launch that adds nobody is not tried again at the next Poll, and
    // SetCount has no effect from here on.
    launched_ = true;
    int japanese = 0;
    int allied = 0;
    if (const UnitChoiceRow* row = FindUnitChoice(setup_.playerUnit))
        (row->Side == asJapanese ? japanese : allied) += 1;
    for (int n = 1; n <= setup_.count; ++n) {
        const std::string name = "BOT" + std::to_string(n);
        // Fighters and tanks by turns, each on the side with fewer players so far.
        const bool aircraft = n % 2 == 1;
        const int choice = ChooseBotUnit(aircraft, japanese, allied, n % 2 == 1 ? asAllied : asJapanese);
        ProgramFiles files{setup_.files.folder / "bots" / name, setup_.files.dataFolder};
        // Each bot's seed differs by its number: with seed 100, BOT1 gets 101 and BOT2 gets 102.
        // Without a seed the number alone is passed, and the flag after it is false.
        BotSetup bot{setup_.app,
                     files,
                     setup_.boxes,
                     name,
                     aircraft,
                     choice,
                     setup_.seed.value_or(0) + static_cast<std::uint64_t>(n),
                     setup_.seed.has_value(),
                     {}};
        if (!setup_.trace.empty()) {
            bot.trace = setup_.trace;
            bot.trace.replace_filename(setup_.trace.stem().string() + "." + name + setup_.trace.extension().string());
        }
        try {
            bots_.push_back(std::make_unique<BotMachine>(std::move(bot)));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "korvastel: %s was not added: %s\n", name.c_str(), e.what());
            // A machine that cannot be built ends the whole launch, whereas a failed join below
            // gives up that one bot only.
            break;
        }
        SessionOpenParams params;
        // The new machine is already the last in bots_, so the index handed over is its own.
        auto session = MakeSession(playerLobby, bots_.size() - 1, params);
        if (!bots_.back()->Join(std::move(session), std::move(params))) {
            std::fprintf(stderr, "korvastel: %s was not added to the session: %s\n", name.c_str(),
                         bots_.back()->Failure().c_str());
            bots_.pop_back();
            continue;
        }
        (FindUnitChoice(choice)->Side == asJapanese ? japanese : allied) += 1;
    }
}

}  // namespace kv
