/*
 * Stamps the logs with local time and counts steady milliseconds. Each stamp asks for the current
 * LC_TIME locale: one outside the C family whose name carries UTF-8 supplies its own formats, and
 * otherwise a fixed numeric layout is used.
 */
#include "platform/clock.h"

#include <langinfo.h>
#include <locale.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <string_view>

namespace kv {

namespace {

// "ja_JP.UTF-8", "de_DE.utf8@euro": the code set named in a locale's name.
bool NamesUtf8(std::string_view name) {
    std::size_t dot = name.find('.');
    if (dot == std::string_view::npos) return false;
    std::string codeset;
    // In "de_DE.utf8@euro" the dot is at 5 and the @ at 10, so 4 characters are taken; with no @
    // the count is huge and substr stops at the end.
    for (char c : name.substr(dot + 1, name.find('@', dot) - dot - 1)) {
        if (c != '-') codeset += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return codeset == "utf8";
}

bool LocaleHasOwnDateFormat() {
    const char* name = setlocale(LC_TIME, nullptr);
    if (name == nullptr) return false;
    std::string_view n(name);
    // C.UTF-8 still has the C locale's American "12/20/26".
    if (n == "C" || n == "POSIX" || n.starts_with("C.")) return false;
    // The program's own text is UTF-8; month names in another encoding would garble the log.
    return NamesUtf8(n);
}

}  // namespace

std::string FormatDateTimeStamp(const std::tm& local) {
    if (!LocaleHasOwnDateFormat()) {
        char text[64];
        // A tm counts years from 1900 and months from 0: 126 and 11 print as 2026/12.
        std::snprintf(text, sizeof text, "%04d/%02d/%02d %d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                      local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        return text;
    }
    std::string format = std::string(nl_langinfo(D_FMT)) + " " + nl_langinfo(T_FMT);
    char text[256];
    // strftime returns 0 when the result does not fit, which gives an empty stamp.
    std::size_t length = std::strftime(text, sizeof text, format.c_str(), &local);
    return std::string(text, length);
}

std::string DateTimeStamp() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return FormatDateTimeStamp(local);
}

std::uint64_t MonotonicMilliseconds() {
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace kv
