#include "wav.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace kv::assetgen {

namespace {

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void PutTag(std::vector<std::uint8_t>& out, const char* tag) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(tag[i]));
}

std::uint32_t Get32(std::span<const std::uint8_t> b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::uint16_t Get16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

}  // namespace

std::vector<std::uint8_t> EncodeWav(std::span<const float> samples, int sampleRate) {
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::vector<std::uint8_t> out;
    out.reserve(44 + dataBytes);
    PutTag(out, "RIFF");
    Put32(out, 36 + dataBytes);
    PutTag(out, "WAVE");
    PutTag(out, "fmt ");
    Put32(out, 16);
    Put16(out, 1);  // PCM
    Put16(out, 1);  // mono
    Put32(out, static_cast<std::uint32_t>(sampleRate));
    Put32(out, static_cast<std::uint32_t>(sampleRate * 2));
    Put16(out, 2);
    Put16(out, 16);
    PutTag(out, "data");
    Put32(out, dataBytes);
    for (float s : samples) {
        long v = std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f);
        Put16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(v)));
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
        std::uint32_t size = Get32(wav, at + 4);
        std::size_t body = at + 8;
        if (size > wav.size() - body) throw std::runtime_error("WAV chunk runs past the end of the file");
        if (std::memcmp(wav.data() + at, "fmt ", 4) == 0 && size >= 16) {
            if (Get16(wav, body) != 1) throw std::runtime_error("WAV is not PCM");
            info.channels = Get16(wav, body + 2);
            info.sampleRate = static_cast<int>(Get32(wav, body + 4));
            info.bitsPerSample = Get16(wav, body + 14);
            haveFormat = true;
        } else if (std::memcmp(wav.data() + at, "data", 4) == 0) {
            info.dataBytes = size;
            haveData = true;
        }
        at = body + size + (size & 1);
    }
    if (!haveFormat || !haveData || info.channels <= 0 || info.sampleRate <= 0 || info.bitsPerSample < 8) {
        throw std::runtime_error("WAV lacks a usable format or data chunk");
    }
    return info;
}

}  // namespace kv::assetgen
