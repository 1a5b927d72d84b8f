/*
 * Thins out repeated log lines by following each reason in a map for one window of time. Offer
 * first has Expire close the windows that are over, then either counts the line under a reason
 * still held or starts a new window and lets the line through.
 */
#include "app/repeat_filter.h"

#include <algorithm>
#include <cctype>

namespace kv {

std::string RepeatFilter::ReasonOf(const std::string& line) {
    // An address's port follows the address's last digit or its closing bracket.
    std::string reason;
    reason.reserve(line.size());
    for (std::size_t i = 0; i < line.size(); ++i) {
        const bool afterAddress = !reason.empty() &&
                                  (std::isdigit(static_cast<unsigned char>(reason.back())) || reason.back() == ']');
        // Only a colon between an address and a digit is cut: "peer 7:4000 refused" becomes "peer
        // 7 refused", while "port 4000: refused" stays whole.
        if (line[i] == ':' && afterAddress && i + 1 < line.size() &&
            std::isdigit(static_cast<unsigned char>(line[i + 1]))) {
            while (i + 1 < line.size() && std::isdigit(static_cast<unsigned char>(line[i + 1]))) ++i;
            continue;
        }
        reason += line[i];
    }
    return reason;
}

namespace {

std::string Summary(const std::string& firstLine, std::uint64_t more, const char* when) {
    return firstLine + " … and " + std::to_string(more) + " more" + when;
}

}  // namespace

std::vector<std::string> RepeatFilter::Expire(std::uint64_t nowMs, bool all) {
    std::vector<std::string> lines;
    for (auto it = reasons_.begin(); it != reasons_.end();) {
        // The difference is unsigned, so nowMs must not run behind the time a window began.
        if (!all && nowMs - it->second.since < WindowMs) {
            ++it;
            continue;
        }
        if (it->second.more > 0) lines.push_back(Summary(it->second.firstLine, it->second.more, " in the last minute"));
        it = reasons_.erase(it);
    }
    return lines;
}

std::vector<std::string> RepeatFilter::Offer(const std::string& line, std::uint64_t nowMs) {
    std::vector<std::string> lines = Expire(nowMs);
    const std::string reason = ReasonOf(line);
    if (const auto seen = reasons_.find(reason); seen != reasons_.end()) {
        // The window's start stays put, so a steady flood is still summed up once a window.
        ++seen->second.more;
        return lines;
    }
    if (reasons_.size() >= MaxReasons) {
        const auto oldest = std::min_element(reasons_.begin(), reasons_.end(), [](const auto& a, const auto& b) {
            return a.second.since < b.second.since;
        });
        // Its window is cut short here, so the summary names no length of time.
        if (oldest->second.more > 0) lines.push_back(Summary(oldest->second.firstLine, oldest->second.more, ""));
        reasons_.erase(oldest);
    }
    reasons_[reason] = Reason{line, nowMs, 0};
    lines.push_back(line);
    return lines;
}

}  // namespace kv
