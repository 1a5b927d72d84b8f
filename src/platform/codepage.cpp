#include "platform/codepage.h"

#include <iconv.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "platform/utf8.h"

namespace kv {

namespace {

// One conversion direction. Opening one costs well under a microsecond once the
// system has loaded the CP932 tables, so each call makes its own.
class Iconv {
public:
    Iconv(const char* to, const char* from) : handle_(iconv_open(to, from)) {
        if (handle_ == reinterpret_cast<iconv_t>(-1)) {
            throw CodePageError(std::string("cannot convert from ") + from + " to " + to + ": " + std::strerror(errno));
        }
    }
    ~Iconv() { iconv_close(handle_); }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;

    iconv_t Get() const { return handle_; }

private:
    iconv_t handle_;
};

// How many bytes at `p` form one unit to replace: a whole well-formed UTF-8 sequence
// (whose character CP932 lacks), or else the longest start of one, at least one byte.
std::size_t Utf8Replaced(const unsigned char* p, std::size_t left) {
    return NextUtf8Unit(std::string_view(reinterpret_cast<const char*>(p), left)).Length;
}

bool IsCp932Lead(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
bool IsCp932Trail(unsigned char b) { return b >= 0x40 && b <= 0xFC && b != 0x7F; }

// A lead byte with a proper second byte is one unknown character, not two.
std::size_t Cp932Unit(const unsigned char* p, std::size_t left) {
    return left >= 2 && IsCp932Lead(p[0]) && IsCp932Trail(p[1]) ? 2 : 1;
}

std::string Convert(std::string_view in, const char* to, const char* from,
                    std::size_t (*unit)(const unsigned char*, std::size_t), std::string_view replacement) {
    Iconv cd(to, from);
    std::string out;
    out.reserve(in.size() + in.size() / 2);
    char* inPtr = const_cast<char*>(in.data());
    std::size_t inLeft = in.size();
    char buffer[512];
    while (inLeft > 0) {
        char* outPtr = buffer;
        std::size_t outLeft = sizeof buffer;
        std::size_t result = iconv(cd.Get(), &inPtr, &inLeft, &outPtr, &outLeft);
        int error = errno;
        out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
        if (result != static_cast<std::size_t>(-1) || error == E2BIG) continue;
        // EILSEQ (nothing to map to) or EINVAL (cut off at the end).
        std::size_t skip = unit(reinterpret_cast<const unsigned char*>(inPtr), inLeft);
        out.append(replacement);
        inPtr += skip;
        inLeft -= skip;
    }
    return out;
}

}  // namespace

std::string Utf8ToCp932(std::string_view utf8) { return Convert(utf8, "CP932", "UTF-8", Utf8Replaced, "?"); }

std::string Cp932ToUtf8(std::string_view cp932) { return Convert(cp932, "UTF-8", "CP932", Cp932Unit, "\xEF\xBF\xBD"); }

}  // namespace kv
