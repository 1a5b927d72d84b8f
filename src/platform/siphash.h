// SipHash-2-4: a keyed hash of short messages, fast enough for every frame, whose 64-bit
// result nobody without the 128-bit key can forge. The session seals with it what a
// member passes on for others, so that the member carrying it cannot change it.
#pragma once

#include <cstdint>
#include <span>

namespace kv {

struct SipKey {
    std::uint64_t K0 = 0;
    std::uint64_t K1 = 0;
};

std::uint64_t SipHash24(const SipKey& key, std::span<const std::uint8_t> message);

}  // namespace kv
