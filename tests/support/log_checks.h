// What every line of the game's logs must be, whatever its peers send: valid UTF-8
// without a control character, stamped as the game stamps it. Checked here on their own,
// without the game's own UTF-8 reader, so that a fault there cannot hide itself.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kv::test {

// Valid UTF-8 with no C0 or C1 control character and no DEL.
bool IsCleanLine(const std::string& line);

// Stamps as the logs write them under the C locale: "2026/12/20 1:50:33".
// A play-log line: a stamp, " : ", then the line.
bool IsStampedPlayLogLine(const std::string& line);
// An error-log line: the error, then the stamp in brackets.
bool IsStampedErrorLine(const std::string& line);

// A text file's lines, each ending in CR LF (a line that does not fails the test).
std::vector<std::string> CrLfLines(const std::filesystem::path& file);

}  // namespace kv::test
