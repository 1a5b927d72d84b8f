// Writing the game's logs: lines appended whole or not at all, and an error log kept to
// a size, its older half moved aside. Both survive a full disk and a crash mid-write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kv {

// Appends one whole record (its line ends included) in a single write. A write cut
// short (the disk filled up) is taken back, so the log never ends in half a line.
// Throws std::runtime_error naming the log ("the play log") and the file on failure.
void AppendLogLine(const std::filesystem::path& path, const std::string& record, std::string_view logName);

// How large the error log may grow before its older half is moved to NAME.1.
inline constexpr std::uintmax_t ErrorLogLimit = 1 << 20;

// Appends a record to the error log. A log that would pass the limit first keeps only its
// newer half; the older half replaces NAME.1 (the half before that is let go). Each file
// is rewritten through a temporary file, so a failure on the way loses no line.
void AppendErrorLogLine(const std::filesystem::path& path, const std::string& record,
                        std::uintmax_t limit = ErrorLogLimit);

}  // namespace kv
