// 16-bit PCM WAV files, as the wave lists carry them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kv::assetgen {

constexpr int kSampleRate = 22050;

// Mono; samples are clamped to [-1, 1].
std::vector<std::uint8_t> EncodeWav(std::span<const float> samples, int sampleRate = kSampleRate);

struct WavInfo {
    int channels = 0;
    int sampleRate = 0;
    int bitsPerSample = 0;
    std::uint32_t dataBytes = 0;
    double Seconds() const { return dataBytes / static_cast<double>(sampleRate * channels * (bitsPerSample / 8)); }
};

// Reads the format and data chunk sizes; throws std::runtime_error when the
// file is not a PCM WAV it can describe.
WavInfo InspectWav(std::span<const std::uint8_t> wav);

}  // namespace kv::assetgen
