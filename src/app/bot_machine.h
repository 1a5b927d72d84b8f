// A computer player: a complete machine of its own (window, world, lobby, session end)
// in this process, whose keys come from the pilot instead of a keyboard. It joins the
// session as any player does and is one to everybody else; it never draws.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/main_form.h"
#include "app/pilot.h"
#include "app/trace.h"
#include "net/lobby.h"

namespace kv {

// What one computer player is made with.
struct BotSetup {
    TApplication& app;
    ProgramFiles files;  // its own folder for its logs
    MessageBoxes& boxes;
    std::string name;  // "BOT1" …
    bool aircraft = true;
    int unitChoice = 0;  // its first unit; later ones even the sides again
    std::uint64_t seed = 0;
    bool seeded = false;
    // Where its own trace goes, one line after each of its ticks; empty for none.
    std::filesystem::path trace;
};

// What the pilot sees on this machine: its own unit, the other living units and the items.
PilotView ReadPilotView(const TMainForm& form);

class BotMachine {
public:
    explicit BotMachine(BotSetup setup);
    ~BotMachine();
    BotMachine(const BotMachine&) = delete;
    BotMachine& operator=(const BotMachine&) = delete;

    // Enters play and opens the session. False, with the reason in Failure(), when the
    // session would not take it (full, gone, unreachable).
    bool Join(std::unique_ptr<Session> session, SessionOpenParams params);
    const std::string& Failure() const { return failure_; }

    // The session's waiting events; between ticks, as for every machine.
    void Poll() { lobby_.Poll(); }
    // One tick: the pilot's keys, then the machine's own tick.
    void Tick();

    const std::string& Name() const { return name_; }
    TMainForm& Form() { return form_; }
    TDXPlayForm& Lobby() { return lobby_; }
    const PilotDecision& LastDecision() const { return decision_; }

private:
    // The lobby's view of the window, but an open that fails is this bot's failure
    // alone: the program goes on without it.
    class Host final : public LobbyHost {
    public:
        explicit Host(BotMachine& bot) : bot_(bot) {}
        void ShowNotice(const std::string& line) override { bot_.form_.ShowNotice(line); }
        void AppendStampedLog(const std::string& line) override { bot_.form_.AppendStampedLog(line); }
        void LogError(const std::string& line) override { bot_.form_.LogError(line); }
        void HandleGameMessage(const NetMessage& message, std::int32_t sender) override {
            bot_.form_.HandleGameMessage(message, sender);
        }
        void ShowGame() override {}
        void SetGameCaption(const std::string&) override {}
        void ClearControlFlags() override { bot_.form_.ClearControlFlags(); }
        std::int32_t CurrentScore() const override { return bot_.form_.CurrentScore(); }
        std::int32_t UnitChoice() const override { return bot_.form_.UnitChoice(); }
        void Occupation(std::int32_t& japan, std::int32_t& allied) const override {
            bot_.form_.Occupation(japan, allied);
        }
        void OpenFailed(const std::string& message, const std::exception& error) override;

    private:
        BotMachine& bot_;
    };

    void PressKeys(const PilotKeys& keys);
    void EvenSides();

    std::string name_;
    bool aircraft_;
    TMainForm form_;
    TDXPlayForm lobby_;
    Host host_{*this};
    PilotMemory memory_;
    PilotDecision decision_;
    PilotKeys held_;
    std::string failure_;
    std::optional<TraceWriter> trace_;
    std::int64_t ticks_ = 0;
};

}  // namespace kv
