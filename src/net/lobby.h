// The lobby window: owns the network session and carries the game's messages. The
// session itself and the message records come with network play; until then the
// lobby is a machine alone, with no session open.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kv {

class TDXPlayForm {
public:
    // The session's verdicts: whether one is open, whether this machine hosts it.
    bool SessionOpen() const { return sessionOpen_; }
    bool IsHost() const { return sessionOpen_ && host_; }
    int PlayerCount() const { return sessionOpen_ ? playerCount_ : 0; }

    // Opens the session and, once it is open, shows the game: OnSessionOpened shows the
    // main window (full screen if chosen) and the player's unit is requested.
    void OpenSession();
    std::function<void()> OnSessionOpened;

    // Closes the session if one is open.
    void CloseSession();

    // Senders the frame loop uses; with no session open nothing leaves the machine.
    void SendOccupation(int japan, int allied);
    void SendItem(int kind, int x, int y, int itemNo, int present);
    void RequestNewUnit();

    // How often each sender was called: what a machine alone can show of them.
    struct SentCounts {
        int occupation = 0;
        int items = 0;
        int unitRequests = 0;
    };
    const SentCounts& Sent() const { return sent_; }

private:
    bool sessionOpen_ = false;
    bool host_ = false;
    int playerCount_ = 0;
    SentCounts sent_;
};

}  // namespace kv
