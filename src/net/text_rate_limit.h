// How fast the chat lines and notices of one machine are taken: a burst of a few, then
// ten a second. The game never comes near it (people type a line in seconds, and a bomb
// ends at most fifteen units at once); a machine that floods loses the rest of its lines,
// and what it lost is told in the error log at most once a minute.
#pragma once

#include <cstdint>
#include <map>

namespace kv {

class TextRateLimit {
public:
    static constexpr std::uint64_t LineIntervalMs = 100;  // ten lines a second
    static constexpr std::uint64_t BurstLines = 20;
    static constexpr std::uint64_t ReportIntervalMs = 60000;

    struct Verdict {
        bool Take = true;
        // With a dropped line, when a report is due: the lines dropped since the last
        // report, this one included. 0 when nothing is to be reported now.
        int DroppedToReport = 0;
    };

    // A line from this sender at this time (milliseconds of a clock that never goes back).
    Verdict Judge(std::uint32_t sender, std::uint64_t nowMs);
    // The sender has left: its number is never given again.
    void Forget(std::uint32_t sender) { senders_.erase(sender); }

private:
    struct Sender {
        std::uint64_t nextDueMs = 0;  // when the sender's lines would be on time again
        bool reported = false;
        std::uint64_t lastReportMs = 0;
        int dropped = 0;
    };
    std::map<std::uint32_t, Sender> senders_;
};

}  // namespace kv
