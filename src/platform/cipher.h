// The cipher the login server speaks: Base64 text around Blowfish in 8-bit cipher
// feedback, keyed by the SHA-1 digest of a key text.
#pragma once

#include <string>
#include <string_view>

namespace kv {

// Base64 to bytes; characters outside the alphabet are skipped, as decoders do.
std::string DecodeBase64(std::string_view text);

// Deciphers with a 160-bit Blowfish key (the SHA-1 digest of keyText) in cipher feedback
// of one byte, the initial vector being the Blowfish encryption of eight 0xFF bytes.
std::string DecipherBlowfishCfb8(std::string_view cipher, std::string_view keyText);

}  // namespace kv
