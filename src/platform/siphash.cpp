/*
 * Spreads the key over four words of state, stirs the message in eight bytes at a time, and folds
 * the state into one word.
 */
#include "platform/siphash.h"

#include <bit>

#include "platform/byte_order.h"

namespace kv {

namespace {

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    void Round() {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }
    // The word enters v3 before the two rounds and v0 after them; another order would give
    // different hashes.
    void Take(std::uint64_t m) {
        v3 ^= m;
        Round();
        Round();
        v0 ^= m;
    }
};

}  // namespace

std::uint64_t SipHash24(const SipKey& key, std::span<const std::uint8_t> message) {
    SipState s{key.K0 ^ 0x736f6d6570736575ULL, key.K1 ^ 0x646f72616e646f6dULL, key.K0 ^ 0x6c7967656e657261ULL,
               key.K1 ^ 0x7465646279746573ULL};
    // 13 bytes give 8 here, leaving 5 for the last word; an empty message gives 0 and skips the
    // loop.
    const std::size_t whole = message.size() / 8 * 8;
    for (std::size_t i = 0; i < whole; i += 8) s.Take(GetUint64LE(message, i));
    // The last word: the bytes left over, and the message's length in its top byte.
    std::uint64_t last = static_cast<std::uint64_t>(message.size() & 0xff) << 56;
    // At most seven bytes remain, so the highest shift is 48 and the length's byte stays
    // untouched.
    for (std::size_t i = whole; i < message.size(); ++i)
        last |= static_cast<std::uint64_t>(message[i]) << (8 * (i - whole));
    s.Take(last);
    s.v2 ^= 0xff;
    for (int i = 0; i < 4; ++i) s.Round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace kv
