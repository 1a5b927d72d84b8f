/*
 * Writes mono 16-bit PCM WAV data into memory and reads back the properties of a WAV held in
 * memory. EncodeWav emits a fixed 44-byte header followed by the samples, while InspectWav walks
 * the chunks in whatever order they come and skips those it does not need.
 */
#include "wav.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/byte_order.h"

namespace kv::assetgen {

namespace {

void PutTag(std::vector<std::uint8_t>& out, const char* tag) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(tag[i]));
}

}  // namespace

std::vector<std::uint8_t> EncodeWav(std::span<const float> samples, int sampleRate) {
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::vector<std::uint8_t> out;
    out.reserve(44 + dataBytes);
    PutTag(out, "RIFF");
    // The RIFF size leaves out its own tag and size field, 8 of the 44 header bytes: one sample
    // gives 38 in a 46-byte file.
    AppendUint32LE(out, 36 + dataBytes);
    PutTag(out, "WAVE");
    PutTag(out, "fmt ");
    AppendUint32LE(out, 16);
    AppendUint16LE(out, 1);  // PCM
    AppendUint16LE(out, 1);  // mono
    AppendUint32LE(out, static_cast<std::uint32_t>(sampleRate));
    AppendUint32LE(out, static_cast<std::uint32_t>(sampleRate * 2));
    AppendUint16LE(out, 2);
    AppendUint16LE(out, 16);
    PutTag(out, "data");
    AppendUint32LE(out, dataBytes);
    for (float s : samples) {
        // Scaling by 32767 keeps +1 within 16 bits; -1 becomes -32767, so -32768 is never
        // produced.
        long v = std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f);
        AppendUint16LE(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(v)));
    }
    return out;
}

WavInfo InspectWav(std::span<const std::uint8_t> wav) {
    if (wav.size() < 12 || std::memcmp(wav.data(), "RIFF", 4) != 0 || std::memcmp(wav.data() + 8, "WAVE", 4) != 0) {
        throw std::runtime_error("not a RIFF WAVE file");
    }
    WavInfo info;
    bool haveFormat = false, haveData = false;
    for (std::size_t at = 12; at + 8 <= wav.size();) {
        std::uint32_t size = GetUint32LE(wav, at + 4);
        std::size_t body = at + 8;
        // Comparing with the bytes left avoids an overflowing sum; the loop condition guarantees
        // that body is not past the end.
        if (size > wav.size() - body) throw std::runtime_error("WAV chunk runs past the end of the file");
        if (std::memcmp(wav.data() + at, "fmt ", 4) == 0 && size >= 16) {
            if (GetUint16LE(wav, body) != 1) throw std::runtime_error("WAV is not PCM");
            info.channels = GetUint16LE(wav, body + 2);
            info.sampleRate = static_cast<int>(GetUint32LE(wav, body + 4));
            info.bitsPerSample = GetUint16LE(wav, body + 14);
            haveFormat = true;
        } else if (std::memcmp(wav.data() + at, "data", 4) == 0) {
            info.dataBytes = size;
            haveData = true;
        }
        // Chunks are padded to an even length that the size field omits: a size of 5 advances 6
        // bytes.
        at = body + size + (size & 1);
    }
    // Fewer than 8 bits would make bitsPerSample / 8 zero, and Seconds() divides by it.
    if (!haveFormat || !haveData || info.channels <= 0 || info.sampleRate <= 0 || info.bitsPerSample < 8) {
        throw std::runtime_error("WAV lacks a usable format or data chunk");
    }
    return info;
}

}  // namespace kv::assetgen
