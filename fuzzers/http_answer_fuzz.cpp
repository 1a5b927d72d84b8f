// The HTTP client's reading of an answer, as libcurl hands it over: header lines (status
// lines among them) and pieces of the body, under a size cap.
//
// What must hold:
// - the status is the first three digits after the status line's first space (0 without
//   digits), so never more than 999; the reason phrase is at most 256 bytes, none of them a
//   control character (it ends up in an error box), and is the status line's own text;
// - a status line starts the body afresh; a piece is taken whole or refused, refused exactly
//   when the body would grow beyond the cap, so the body is exactly the pieces taken since
//   the last status line and never longer than the cap;
// - the finished answer is ok exactly for a status from 100 to 399, then with that body;
//   otherwise its reason is never empty.
//
// The input: two bytes of cap (little endian; 0xFFFF stands for the client's own cap),
// then steps: a byte of kind and a byte of length n. Kind 0: a header line of the next n
// bytes; 1: a status line, "HTTP/1.1 " and the next n bytes; 2: a body piece of the next n
// bytes; 3: a body piece of n kilobytes of filler, so that the client's cap is reached.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/http_client.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// What the reason phrase may be made of: the status line's bytes, in order, with some left out.
bool IsSubsequence(std::string_view part, std::string_view whole) {
    std::size_t at = 0;
    for (const char c : part) {
        at = whole.find(c, at);
        if (at == whole.npos) return false;
        ++at;
    }
    return true;
}

void CheckStatusLine(std::string_view line) {
    const kv::HttpStatusLine parsed = kv::ParseHttpStatusLine(line);
    if (parsed.status < 0 || parsed.status > 999) Fail("a status beyond three digits");
    if (parsed.reasonPhrase.size() > 256) Fail("a reason phrase longer than 256 bytes");
    for (const char c : parsed.reasonPhrase) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) Fail("a control character in the reason phrase");
    }
    if (!IsSubsequence(parsed.reasonPhrase, line)) Fail("a reason phrase not taken from the status line");
    // "HTTP/1.1 DDD" and a blank or the end: the status is those digits.
    const auto space = line.find(' ');
    if (space != line.npos && line.size() >= space + 4) {
        const std::string_view digits = line.substr(space + 1, 3);
        bool allDigits = true;
        long value = 0;
        for (const char c : digits) {
            allDigits = allDigits && c >= '0' && c <= '9';
            value = value * 10 + (c - '0');
        }
        if (allDigits && parsed.status != value) Fail("the status is not the status line's three digits");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t capBytes = data[0] | data[1] << 8;
    const std::size_t cap = capBytes == 0xFFFF ? kv::HttpMaxAnswerSize : capBytes;
    kv::HttpAnswerReader reader(cap);
    std::string expected;  // the pieces taken since the last status line
    long lastStatus = 0;
    std::size_t at = 2;
    while (at + 2 <= size) {
        const int kind = data[at] % 4;
        std::size_t n = data[at + 1];
        at += 2;
        if (kind != 3) n = std::min(n, size - at);
        const std::string_view bytes(reinterpret_cast<const char*>(data + at), kind != 3 ? n : 0);
        if (kind != 3) at += n;
        if (kind == 0 || kind == 1) {
            const std::string line = kind == 1 ? "HTTP/1.1 " + std::string(bytes) : std::string(bytes);
            reader.Header(line);
            if (line.starts_with("HTTP/")) {
                CheckStatusLine(line);
                const kv::HttpStatusLine parsed = kv::ParseHttpStatusLine(line);
                if (reader.Status() != parsed.status || reader.ReasonPhrase() != parsed.reasonPhrase)
                    Fail("the answer's status is not its last status line's");
                lastStatus = parsed.status;
                expected.clear();
            } else if (reader.Status() != lastStatus) {
                Fail("a header line that is no status line changed the status");
            }
        } else {
            const std::string piece = kind == 2 ? std::string(bytes) : std::string(n * 1024, 'x');
            const bool fits = expected.size() + piece.size() <= cap;
            const bool taken = reader.Body(piece);
            if (taken != fits) Fail(taken ? "a piece beyond the cap was taken" : "a piece within the cap was refused");
            if (taken) expected += piece;
            if (!taken && !reader.TooLarge()) Fail("a refused piece did not mark the answer too large");
        }
        if (reader.Received() != expected) Fail("the body is not the pieces taken since the last status line");
        if (reader.Received().size() > cap) Fail("the body grew beyond the cap");
    }
    const long status = reader.Status();
    const kv::HttpAnswer answer = reader.Complete();
    if (answer.status != status) Fail("the finished answer's status is not the status read");
    if (answer.ok != (status >= 100 && status < 400)) Fail("ok for a failing status, or failed for a good one");
    if (answer.ok && answer.body != expected) Fail("the finished answer's body is not the body read");
    if (!answer.ok && answer.reasonPhrase.empty()) Fail("a failed answer without a reason");
    return 0;
}
