// The per-tick trace: one JSON line of the machine's state after every tick, so a
// scripted run can be followed, compared with another and checked by a tool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iosfwd>
#include <string>
#include <string_view>

namespace kv {

class TMainForm;

// A JSON string with its quotes. UTF-8 passes through; a byte that is not part of
// well-formed UTF-8 becomes U+FFFD, byte by byte.
void AppendJsonString(std::string& out, std::string_view text);
// The shortest text that reads back as the same double; null for what JSON cannot hold.
void AppendJsonNumber(std::string& out, double value);

// The state after tick number `tick`, as one line without its line end: the scroll
// offset, the main window's state fields, and both engines' sprites in creation order.
std::string TraceLine(std::int64_t tick, const TMainForm& form);

class TraceWriter {
public:
    explicit TraceWriter(std::ostream& out) : out_(&out) {}
    // Starts the file afresh; throws std::runtime_error when it cannot be written.
    explicit TraceWriter(const std::filesystem::path& file);

    // One line per call. Each is flushed, so a run that dies leaves its last tick behind.
    void Write(std::int64_t tick, const TMainForm& form);

private:
    std::ofstream file_;
    std::ostream* out_;
    std::string line_;
};

}  // namespace kv
