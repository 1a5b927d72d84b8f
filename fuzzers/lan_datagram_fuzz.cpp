// A datagram from the local network as anybody could send it to a hosting game or to a
// player looking for games: a query or an answer. What decodes must encode back to the
// same bytes' meaning and decode again to it, and an answer's texts must be fit to show.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "platform/lan_discovery.h"
#include "platform/utf8.h"

namespace {

[[noreturn]] void Mismatch(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kv::lanwire;
    const std::span<const std::uint8_t> datagram(data, size);
    const auto query = DecodeQuery(datagram);
    const auto answer = DecodeAnswer(datagram);
    if (query && answer) Mismatch("a datagram decodes as both kinds");
    if (query) {
        const auto again = DecodeQuery(Encode(*query));
        if (!again || !(*again == *query)) Mismatch("a query does not survive encoding and decoding again");
    }
    if (answer) {
        const auto bytes = Encode(*answer);
        if (bytes.size() > MaxDatagram) Mismatch("an answer encodes larger than a datagram may be");
        const auto again = DecodeAnswer(bytes);
        if (!again || !(*again == *answer)) Mismatch("an answer does not survive encoding and decoding again");
        const kv::LanGame& g = answer->Game;
        for (const auto* text : {&g.SessionName, &g.HostName, &g.Version})
            if (kv::SafeText(*text) != *text) Mismatch("an answer's text is not fit to show");
        if (g.Players > g.Limit || g.Limit > 16 || g.Port == 0) Mismatch("an answer's numbers are out of range");
        (void)kv::DescribeLanGame(g);
    }
    return 0;
}
