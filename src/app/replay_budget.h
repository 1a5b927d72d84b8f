// The moves this machine replays for each sender's unit states between two ticks. A
// copy of a unit runs ahead of its owner by a few ticks of lag, and a state record is
// run forward by as many moves; a peer that keeps sending states from far in the past
// would make every machine replay thousands of moves a record and stop the game.
#pragma once

#include <cstdint>
#include <unordered_map>

namespace kv {

class ReplayBudget {
public:
    // Far above what play needs (a few moves of lag a record), low enough that fifteen
    // peers spending it all cost a tick a fraction of its time.
    static constexpr std::int64_t MovesPerTick = 250;
    // How far apart the error log hears of one sender's records beyond the budget.
    static constexpr std::uint64_t TellEveryMs = 60000;

    // Whether a record of this sender may replay so many moves now; taken from the
    // sender's budget when it may. A record beyond it replays none.
    bool Take(std::int32_t sender, std::int64_t moves) {
        std::int64_t& used = used_[sender];
        if (used + moves > MovesPerTick) return false;
        used += moves;
        return true;
    }
    // Every sender's budget is whole again.
    void NewTick() { used_.clear(); }
    // Whether a record beyond the budget is to be logged now: the first, then once a minute.
    bool ShouldTell(std::int32_t sender, std::uint64_t nowMs) {
        const auto told = toldAt_.find(sender);
        if (told != toldAt_.end() && nowMs - told->second < TellEveryMs) return false;
        toldAt_[sender] = nowMs;
        return true;
    }

private:
    std::unordered_map<std::int32_t, std::int64_t> used_;
    std::unordered_map<std::int32_t, std::uint64_t> toldAt_;
};

}  // namespace kv
