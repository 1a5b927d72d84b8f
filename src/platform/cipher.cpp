/*
 * Decodes Base64 text and deciphers Blowfish bytes through Crypto++, keeping no state between
 * calls; a caller holding Base64 around a cipher decodes it first.
 */
#include "platform/cipher.h"

#include <algorithm>

#include <cryptopp/base64.h>
#include <cryptopp/blowfish.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>
#include <cryptopp/secblock.h>
#include <cryptopp/sha.h>

namespace kv {

std::string DecodeBase64(std::string_view text) {
    using namespace CryptoPP;
    std::string bytes;
    // True pumps the whole text through inside the constructor, so bytes is complete by the
    // return; the source owns and deletes the decoder and the sink.
    StringSource decoding(reinterpret_cast<const byte*>(text.data()), text.size(), true,
                          new Base64Decoder(new StringSink(bytes)));
    return bytes;
}

std::string DecipherBlowfishCfb8(std::string_view cipher, std::string_view keyText) {
    using namespace CryptoPP;
    // The key blocks wipe themselves when they go, and so do the cipher objects' schedules.
    SecByteBlock key(SHA1::DIGESTSIZE);
    SHA1().CalculateDigest(key, reinterpret_cast<const byte*>(keyText.data()), keyText.size());
    SecByteBlock iv(Blowfish::BLOCKSIZE);
    {
        SecByteBlock allOnes(Blowfish::BLOCKSIZE);
        std::fill(allOnes.begin(), allOnes.end(), byte{0xFF});
        Blowfish::Encryption ecb(key, key.size());
        ecb.ProcessBlock(allOnes, iv);
    }
    // The final 1 sets one byte of feedback; left out, Crypto++ would feed back whole 8-byte
    // blocks and give different text.
    CFB_Mode<Blowfish>::Decryption cfb8(key, key.size(), iv, 1);
    std::string plain(cipher.size(), '\0');
    if (!cipher.empty())
        cfb8.ProcessData(reinterpret_cast<byte*>(plain.data()), reinterpret_cast<const byte*>(cipher.data()),
                         cipher.size());
    return plain;
}

}  // namespace kv
