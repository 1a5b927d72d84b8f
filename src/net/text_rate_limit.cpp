#include "net/text_rate_limit.h"

#include <algorithm>

namespace kv {

TextRateLimit::Verdict TextRateLimit::Judge(std::uint32_t sender, std::uint64_t nowMs) {
    Sender& s = senders_[sender];
    // Each line takes one interval of the sender's allowance; a sender may run ahead of
    // its allowance by a burst of lines, never further.
    s.nextDueMs = std::max(s.nextDueMs, nowMs);
    if (s.nextDueMs - nowMs <= (BurstLines - 1) * LineIntervalMs) {
        s.nextDueMs += LineIntervalMs;
        return {};
    }
    ++s.dropped;
    if (s.reported && nowMs - s.lastReportMs < ReportIntervalMs) return {false, 0};
    const Verdict verdict{false, s.dropped};
    s.reported = true;
    s.lastReportMs = nowMs;
    s.dropped = 0;
    return verdict;
}

}  // namespace kv
