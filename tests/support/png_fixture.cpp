/*
 * Draws pixels into a 24-bit SDL surface, encodes them as PNG in memory and hands the bytes out
 * alone or inside an ImageRecord. PngClaiming starts from such a real picture and overwrites its
 * header in place, recomputing the checksum only when asked.
 */
#include "support/png_fixture.h"

#include <SDL.h>
#include <SDL_image.h>

#include <stdexcept>

namespace kv::test {

std::vector<std::uint8_t> MakePng(int width, int height, const std::function<std::uint32_t(int, int)>& rgb) {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, width, height, 24, SDL_PIXELFORMAT_RGB24);
    for (int y = 0; y < height; ++y) {
        // Rows are pitch bytes apart, which may be more than width * 3.
        auto* row = static_cast<std::uint8_t*>(s->pixels) + y * s->pitch;
        for (int x = 0; x < width; ++x) {
            const std::uint32_t c = rgb(x, y);
            // Narrowing to a byte keeps the low eight bits: 0x123456 is stored as 0x12, 0x34,
            // 0x56.
            row[x * 3] = c >> 16;
            row[x * 3 + 1] = c >> 8;
            row[x * 3 + 2] = c;
        }
    }
    // The encoder writes into this fixed room: 8 x 8 gets 256 + 4096 = 4352 bytes, cut down below
    // to what was written.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width) * height * 4 + 4096);
    SDL_RWops* rw = SDL_RWFromMem(bytes.data(), static_cast<int>(bytes.size()));
    if (IMG_SavePNG_RW(s, rw, 0) != 0) throw std::runtime_error(IMG_GetError());
    bytes.resize(static_cast<std::size_t>(SDL_RWtell(rw)));
    SDL_RWclose(rw);
    SDL_FreeSurface(s);
    return bytes;
}

ImageRecord MakeImage(std::string name, int width, int height, const std::function<std::uint32_t(int, int)>& rgb,
                      int patternWidth, int patternHeight, bool transparent, std::uint32_t transparentColor) {
    ImageRecord record;
    record.name = std::move(name);
    record.patternWidth = patternWidth;
    record.patternHeight = patternHeight;
    record.transparent = transparent;
    record.transparentColor = transparentColor;
    record.png = MakePng(width, height, rgb);
    return record;
}

namespace {

// The bitwise, reflected CRC-32 that PNG chunks use, inverted before and after.
std::uint32_t Crc32(const std::uint8_t* bytes, std::size_t size) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        c ^= bytes[i];
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
}

}  // namespace

std::vector<std::uint8_t> PngClaiming(std::uint32_t width, std::uint32_t height, bool rightChecksum) {
    std::vector<std::uint8_t> png = MakePng(8, 8, [](int x, int y) { return x * 0x1F0000u + y * 0x1Fu; });
    auto put = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) png.at(at + i) = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    };
    // The signature (8), the header's length and type (8), then width and height; the
    // checksum covers the type and the 13 bytes of the header.
    put(16, width);
    put(20, height);
    // Type (4) and header (13) make 17 bytes from offset 12, so the checksum sits at 12 + 17 = 29.
    if (rightChecksum) put(29, Crc32(png.data() + 12, 17));
    return png;
}

}  // namespace kv::test
