// The frame seal's keyed hash: the published reference values, and Crypto++'s own
// SipHash-2-4 over messages of every length around the 8-byte word.
#include <gtest/gtest.h>

#include <cryptopp/siphash.h>

#include <cstdint>
#include <random>
#include <vector>

#include "platform/siphash.h"

namespace kv {
namespace {

// Key 00 01 … 0f, message 00 01 … (n − 1): the reference implementation's first values.
TEST(SipHashTest, GivesTheReferenceValues) {
    const SipKey key{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
    std::vector<std::uint8_t> message;
    EXPECT_EQ(SipHash24(key, message), 0x726fdb47dd0e0e31ULL);
    for (std::uint8_t i = 0; i < 15; ++i) message.push_back(i);
    EXPECT_EQ(SipHash24(key, message), 0xa129ca6149be45e5ULL);
}

TEST(SipHashTest, AgreesWithCryptoPlusPlusAtEveryLength) {
    std::mt19937_64 random(7);
    for (std::size_t length = 0; length <= 40; ++length) {
        const SipKey key{random(), random()};
        std::vector<std::uint8_t> message(length);
        for (auto& b : message) b = static_cast<std::uint8_t>(random());
        std::uint8_t keyBytes[16];
        for (int i = 0; i < 8; ++i) {
            keyBytes[i] = static_cast<std::uint8_t>(key.K0 >> (8 * i));
            keyBytes[8 + i] = static_cast<std::uint8_t>(key.K1 >> (8 * i));
        }
        CryptoPP::SipHash<2, 4, false> theirs(keyBytes, sizeof keyBytes);
        theirs.Update(message.data(), message.size());
        std::uint8_t digest[8];
        theirs.Final(digest);
        std::uint64_t expected = 0;
        for (int i = 0; i < 8; ++i) expected |= static_cast<std::uint64_t>(digest[i]) << (8 * i);
        EXPECT_EQ(SipHash24(key, message), expected) << "a message of " << length << " bytes";
    }
}

}  // namespace
}  // namespace kv
