/*
 * Turns the text of command line options into checked values and picks the folder the program
 * works in. The two parsers throw std::invalid_argument with a message quoting the offending text,
 * and both let a number through only when it is digits from end to end. The folder choice prefers
 * an explicit path, then the executable's own folder when it is writable, then a per-user data
 * folder.
 */
#include "app/command_line.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace kv {
namespace {

bool AllDigits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

ScreenshotRequest ParseScreenshotRequest(const std::string& text) {
    const auto colon = text.find(':');
    // The first colon divides the text, so the file name may hold more of them: "120:a:b.png" is
    // tick 120 and file "a:b.png".
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
        throw std::invalid_argument("--screenshot wants TICK:FILE.png, not \"" + text + "\"");
    ScreenshotRequest request;
    // Digits only: std::stoll alone would also take blanks and a sign before them.
    std::size_t used = 0;
    if (AllDigits(text.substr(0, colon))) {
        try {
            request.tick = std::stoll(text.substr(0, colon), &used);
        } catch (const std::exception&) {
            // A number too large for stoll ends as 0 characters used, like text that is not
            // digits. The colon is at 1 or later here, so both fail the comparison below.
            used = 0;
        }
    }
    if (used != colon || request.tick < 0)
        throw std::invalid_argument("--screenshot: \"" + text.substr(0, colon) + "\" is not a tick number");
    request.file = text.substr(colon + 1);
    return request;
}

JoinAddress ParseJoinAddress(const std::string& text) {
    auto bad = [&](const std::string& why) { return std::invalid_argument("--join \"" + text + "\": " + why); };
    JoinAddress address;
    std::string portText;
    // "[::1]:4000" gives host "::1" and port 4000; "[::1]" alone leaves the port as JoinAddress
    // starts it.
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos) throw bad("the address has no closing ']'");
        address.host = text.substr(1, close - 1);
        const std::string rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') throw bad("expected ':PORT' after the address");
            portText = rest.substr(1);
            if (portText.empty()) throw bad("the port is missing after ':'");
        }
    } else {
        const auto colon = text.find(':');
        // More than one colon without brackets: a bare IPv6 address, no port.
        if (colon != std::string::npos && text.find(':', colon + 1) == std::string::npos) {
            address.host = text.substr(0, colon);
            portText = text.substr(colon + 1);
            if (portText.empty()) throw bad("the port is missing after ':'");
        } else {
            address.host = text;
        }
    }
    if (address.host.empty()) throw bad("no host address");
    // The cast keeps bytes above 0x7F, as in UTF-8 names, from counting as negative and being
    // refused as control characters.
    for (const char c : address.host)
        // Brackets belong around an IPv6 address, never in a host: "[[::1]" or "a]b" are typos.
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F || c == '/' || c == '\\' || c == '[' || c == ']')
            throw bad("not a host address");
    if (!portText.empty()) {
        unsigned long port = 0;
        std::size_t used = 0;
        // Digits only: std::stoul alone would also take blanks and a sign before them.
        if (AllDigits(portText)) {
            try {
                port = std::stoul(portText, &used);
            } catch (const std::exception&) {
                used = 0;
            }
        }
        // The range is checked before narrowing to 16 bits, where 65537 would turn into port 1.
        if (used != portText.size() || port == 0 || port > 65535)
            throw bad("the port must be a number from 1 to 65535");
        address.port = static_cast<std::uint16_t>(port);
    }
    return address;
}

std::filesystem::path ProgramFolder(const std::filesystem::path& given, const std::filesystem::path& executable) {
    if (!given.empty()) return std::filesystem::absolute(given);
    std::error_code ec;
    // Symbolic links are resolved first, so a program started through a link gets the folder of
    // the real file.
    auto folder = std::filesystem::weakly_canonical(executable, ec).parent_path();
    if (!ec && !folder.empty() && access(folder.c_str(), W_OK) == 0) return folder;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    // A variable that is set but empty counts as unset. With only HOME=/h the result is
    // /h/.local/share/korvastel; with neither variable the temporary folder is the base.
    std::filesystem::path base = dataHome && *dataHome ? std::filesystem::path(dataHome)
                                 : home && *home       ? std::filesystem::path(home) / ".local/share"
                                                       : std::filesystem::temp_directory_path();
    auto own = base / "korvastel";
    // A folder that already exists is no error, and a failure does not throw: the path is returned
    // either way.
    std::filesystem::create_directories(own, ec);
    return own;
}

}  // namespace kv
