/*
 * Judges log text by its bytes and its stamps, and reads files in binary so that line endings stay
 * visible. Both stamp checks share one pattern, which one anchors at the start of the line and the
 * other at its end.
 */
#include "support/log_checks.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include <nlohmann/json.hpp>

namespace kv::test {

namespace {

const char* const kStamp = "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{1,2}:[0-9]{2}:[0-9]{2}";

}  // namespace

bool IsCleanLine(const std::string& line) {
    // The JSON library refuses to write anything that is not UTF-8.
    try {
        (void)nlohmann::json(line).dump();
    } catch (const nlohmann::json::type_error&) {
        return false;
    }
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto b = static_cast<unsigned char>(line[i]);
        if (b < 0x20 || b == 0x7F) return false;
        // U+0080 to U+009F are encoded as C2 80 to C2 9F. The dump above has already rejected a C2
        // without a valid second byte, so testing the upper bound is enough.
        const bool c1 = b == 0xC2 && i + 1 < line.size() && static_cast<unsigned char>(line[i + 1]) <= 0x9F;
        if (c1) return false;
    }
    return true;
}

bool IsStampedPlayLogLine(const std::string& line) {
    return std::regex_search(line, std::regex(std::string("^") + kStamp + " : "));
}

bool IsStampedErrorLine(const std::string& line) {
    return std::regex_search(line, std::regex(std::string(".+ \\(") + kStamp + "\\)$"));
}

std::vector<std::string> CrLfLines(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        EXPECT_TRUE(!line.empty() && line.back() == '\r') << "a line without CR LF in " << file;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

}  // namespace kv::test
