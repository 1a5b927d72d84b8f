// What a flood of the same complaint leaves in the error log: the first line of each
// reason from each peer, then, once its minute is over, one line saying how many more
// came. A peer that is refused a thousand times a minute costs a line a minute.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kv {

class RepeatFilter {
public:
    static constexpr std::uint64_t WindowMs = 60000;
    // Reasons followed at once, at most; beyond, the oldest is summed up early.
    static constexpr std::size_t MaxReasons = 256;

    // The lines to write now for this report: the summaries of the minutes that are
    // over, then the report itself unless its reason came within the last minute, when
    // it is only counted.
    std::vector<std::string> Offer(const std::string& line, std::uint64_t nowMs);
    // The summaries of the minutes that are over by now, or, at the end, of every one.
    std::vector<std::string> Expire(std::uint64_t nowMs, bool all = false);

    // A report's reason and peer: the line without the port numbers, which differ with
    // every connection a peer makes.
    static std::string ReasonOf(const std::string& line);

private:
    struct Reason {
        std::string firstLine;
        std::uint64_t since = 0;
        std::uint64_t more = 0;
    };
    std::map<std::string, Reason> reasons_;
};

}  // namespace kv
