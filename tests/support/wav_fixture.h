// Small sound files for the sound tests, written as the wave lists carry them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kv::test {

// A RIFF WAVE of mono PCM at 8 or 16 bits a sample. The samples are signed 16-bit
// values; at 8 bits each keeps its high byte, stored unsigned (silence is 0x80).
std::vector<std::uint8_t> MonoPcmWav(std::uint32_t rate, int bitsPerSample, std::span<const std::int16_t> samples);

}  // namespace kv::test
