// The Base64 and cipher path of the login: the server data a start command carries,
// Base64-decoded, deciphered (Blowfish in 8-bit cipher feedback under the key text's
// SHA-1 digest) and judged as a game server's address.
//
// The input: one byte giving the key text's length, the key text, then the server data.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "frontend/login.h"
#include "platform/cipher.h"
#include "support/fuzz_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kv::fuzz::ByteReader in({data, size});
    const auto keyBytes = in.Take(in.Byte());
    const auto dataBytes = in.Rest();
    const std::string_view key(reinterpret_cast<const char*>(keyBytes.data()), keyBytes.size());
    const std::string_view serverData(reinterpret_cast<const char*>(dataBytes.data()), dataBytes.size());

    const std::string decoded = kv::DecodeBase64(serverData);
    // Four characters of Base64 give at most three bytes.
    if (decoded.size() > (serverData.size() / 4 + 1) * 3) std::abort();
    const std::string plain = kv::DecipherBlowfishCfb8(decoded, key);
    // A stream cipher: one byte out for each byte in.
    if (plain.size() != decoded.size()) std::abort();
    try {
        (void)kv::DecodeServerData(serverData, key);
    } catch (const kv::LoginError&) {}
    try {
        if (auto server = kv::DecideServerStart(serverData, key)) {
            if (server->host.size() < 4 || server->host[3] != '.') {
                std::fprintf(stderr, "an address that is not dotted was taken\n");
                std::abort();
            }
        }
    } catch (const kv::LoginError&) {}
    return 0;
}
