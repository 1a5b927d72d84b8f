// The values of the command line the program reads itself: --screenshot TICK:FILE and
// --join ADDRESS[:PORT] (CLI11 checks the others against ranges).
//
// What must hold:
// - each either gives a value or throws std::invalid_argument (the message the user sees);
//   any other exception is a fault;
// - a screenshot request taken is the text's own: the text before the first colon is
//   nothing but decimal digits and is the tick, the rest is the file, never empty;
// - a join address taken has a host that is the text's own (inside the brackets, or
//   before the only colon, or all of it), not empty, without blanks, control characters,
//   slashes or brackets; a port only when the text gives one, nothing but decimal digits,
//   from 1 to 65535;
// - written back as --join takes it ("[HOST]" for a host with colons, ":PORT" when there
//   is one) it reads the same again.
//
// The input: the first byte chooses the parser (even: --screenshot, odd: --join), the
// rest is the value.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/command_line.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

bool AllDigits(std::string_view s) {
    if (s.empty()) return false;
    for (const char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// The value of decimal digits, or -1 past max.
long long DigitsValue(std::string_view s, long long max) {
    long long value = 0;
    for (const char c : s) {
        const int digit = c - '0';
        if (value > (max - digit) / 10) return -1;
        value = value * 10 + digit;
    }
    return value;
}

void Screenshot(const std::string& text) {
    kv::ScreenshotRequest request;
    try {
        request = kv::ParseScreenshotRequest(text);
    } catch (const std::invalid_argument&) {
        return;
    }
    const auto colon = text.find(':');
    if (colon == text.npos) Fail("a screenshot request without a colon taken");
    const std::string_view tick = std::string_view(text).substr(0, colon);
    if (!AllDigits(tick)) Fail("a screenshot tick that is not decimal digits taken");
    if (request.tick != DigitsValue(tick, INT64_MAX)) Fail("the tick is not the text's number");
    if (request.file.empty() || request.file.string() != text.substr(colon + 1))
        Fail("the screenshot file is not the text after the colon");
}

std::string WriteBack(const kv::JoinAddress& address) {
    std::string text = address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host;
    if (address.port) text += ":" + std::to_string(*address.port);
    return text;
}

void Join(const std::string& text) {
    kv::JoinAddress address;
    try {
        address = kv::ParseJoinAddress(text);
    } catch (const std::invalid_argument&) {
        return;
    }
    if (address.host.empty()) Fail("an empty host taken");
    for (const char c : address.host) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= ' ' || b == 0x7F || c == '/' || c == '\\' || c == '[' || c == ']')
            Fail("a host with a blank, a control character, a slash or a bracket taken");
    }
    std::string_view host = text, port;
    if (text.front() == '[') {
        const auto close = text.find(']');
        host = std::string_view(text).substr(1, close - 1);
        if (close + 1 < text.size()) port = std::string_view(text).substr(close + 2);
    } else if (const auto colon = text.find(':'); colon != text.npos && text.find(':', colon + 1) == text.npos) {
        host = std::string_view(text).substr(0, colon);
        port = std::string_view(text).substr(colon + 1);
    }
    if (address.host != host) Fail("the host is not the text's own");
    if (address.port.has_value() != !port.empty()) Fail("a port taken from nowhere, or one given left out");
    if (address.port) {
        if (!AllDigits(port)) Fail("a port that is not decimal digits taken");
        if (*address.port != DigitsValue(port, 65535) || *address.port == 0) Fail("the port is not the text's number");
    }
    kv::JoinAddress again;
    try {
        again = kv::ParseJoinAddress(WriteBack(address));
    } catch (const std::invalid_argument&) {
        Fail("a join address taken does not read back once written");
    }
    if (again.host != address.host || again.port != address.port) Fail("a join address reads back otherwise");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] % 2 == 0)
        Screenshot(text);
    else
        Join(text);
    return 0;
}
