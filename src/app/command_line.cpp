#include "app/command_line.h"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace kv {

ScreenshotRequest ParseScreenshotRequest(const std::string& text) {
    const auto colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
        throw std::invalid_argument("--screenshot wants TICK:FILE.png, not \"" + text + "\"");
    ScreenshotRequest request;
    std::size_t used = 0;
    try {
        request.tick = std::stoll(text.substr(0, colon), &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != colon || request.tick < 0)
        throw std::invalid_argument("--screenshot: \"" + text.substr(0, colon) + "\" is not a tick number");
    request.file = text.substr(colon + 1);
    return request;
}

std::filesystem::path ProgramFolder(const std::filesystem::path& given, const std::filesystem::path& executable) {
    if (!given.empty()) return std::filesystem::absolute(given);
    std::error_code ec;
    auto folder = std::filesystem::weakly_canonical(executable, ec).parent_path();
    if (!ec && !folder.empty() && access(folder.c_str(), W_OK) == 0) return folder;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    std::filesystem::path base = dataHome && *dataHome ? std::filesystem::path(dataHome)
                                 : home && *home        ? std::filesystem::path(home) / ".local/share"
                                                        : std::filesystem::temp_directory_path();
    auto own = base / "korvastel";
    std::filesystem::create_directories(own, ec);
    return own;
}

}  // namespace kv
