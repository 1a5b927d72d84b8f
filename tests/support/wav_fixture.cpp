/*
 * Writes a complete WAV file into a byte vector: a 44-byte header put together field by field,
 * then the samples. The small writers shift values out low byte first, as RIFF needs, whatever the
 * byte order of the machine.
 */
#include "support/wav_fixture.h"

#include <stdexcept>

namespace kv::test {

std::vector<std::uint8_t> MonoPcmWav(std::uint32_t rate, int bitsPerSample, std::span<const std::int16_t> samples) {
    if (bitsPerSample != 8 && bitsPerSample != 16) throw std::invalid_argument("a WAV fixture is 8 or 16 bits");
    const std::uint32_t bytesPerSample = static_cast<std::uint32_t>(bitsPerSample) / 8;
    const auto dataBytes = static_cast<std::uint32_t>(samples.size()) * bytesPerSample;
    std::vector<std::uint8_t> out;
    auto text = [&out](const char* s) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(s[i]));
    };
    auto u32 = [&out](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    auto u16 = [&out](std::uint16_t v) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    text("RIFF");
    // The RIFF size leaves out its own first 8 bytes: WAVE (4), the fmt chunk (8 + 16) and the
    // head of the data chunk (8) make 36.
    u32(36 + dataBytes);
    text("WAVE");
    text("fmt ");
    u32(16);
    u16(1);  // PCM
    u16(1);  // mono
    u32(rate);
    u32(rate * bytesPerSample);                       // bytes per second
    u16(static_cast<std::uint16_t>(bytesPerSample));  // block align
    u16(static_cast<std::uint16_t>(bitsPerSample));
    text("data");
    u32(dataBytes);
    for (const std::int16_t sample : samples) {
        if (bitsPerSample == 8) {
            // Moves the signed high byte into the unsigned range: -32768 gives 0x00, 0 gives 0x80
            // and 32767 gives 0xFF.
            out.push_back(static_cast<std::uint8_t>(0x80 + (sample >> 8)));
        } else {
            u16(static_cast<std::uint16_t>(sample));
        }
    }
    return out;
}

}  // namespace kv::test
