// The image list "img.dat" as a player's modded copy could hold it: the container, every
// picture's PNG, the shared palette built from all of them, the surfaces for both display
// depths, and each picture's patterns drawn (the first, the last and one past the count,
// as frame numbers run beyond it) onto a screen-sized surface.
//
// A PNG whose chunk checksums do not match is refused before any of its fields are
// looked at, and a fuzzer cannot make a checksum match by changing bytes at random; a
// crafted file would carry right ones. So the harness puts right checksums into every
// chunk of every picture first, and the mutations of sizes, depths and colour types
// reach the picture decoder.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/asset_files.h"
#include "platform/image_list.h"
#include "support/fuzz_machine.h"

namespace {

std::uint32_t Crc32(std::span<const std::uint8_t> bytes) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::uint8_t b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Chunks follow the 8-byte signature: a big-endian length, a 4-byte type, the data and
// the checksum of type and data.
void FixChunkChecksums(std::vector<std::uint8_t>& png) {
    std::size_t at = 8;
    while (at + 12 <= png.size()) {
        const std::size_t length = std::size_t{png[at]} << 24 | std::size_t{png[at + 1]} << 16 |
                                   std::size_t{png[at + 2]} << 8 | png[at + 3];
        if (length > png.size() - at - 12) break;
        const std::uint32_t crc = Crc32(std::span(png).subspan(at + 4, length + 4));
        for (int i = 0; i < 4; ++i) png[at + 8 + length + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
        at += length + 12;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool environment = (kv::fuzz::HeadlessEnvironment(), true);
    (void)environment;
    std::vector<kv::ImageRecord> records;
    try {
        records = kv::DecodeImageList({data, size});
    } catch (const kv::AssetFileError&) {
        return 0;
    }
    for (kv::ImageRecord& record : records) FixChunkChecksums(record.png);
    kv::TDXImageList list;
    try {
        list.LoadFromRecords(records);
        const kv::Palette& palette = list.BuildSharedPalette();
        for (int bitCount : {8, 16}) {
            list.Restore(bitCount, bitCount == 8 ? &palette : nullptr);
            kv::TDirectDrawSurface screen(640, 480, bitCount, bitCount == 8 ? &palette : nullptr);
            for (int i = 0; i < list.Count(); ++i) {
                const kv::TPictureCollectionItem& item = list.Item(i);
                const int count = item.PatternCount();
                for (int pattern : {0, count - 1, count, -1})
                    item.Draw(screen, 600 - item.PatternWidth() / 2, 8, pattern);
                item.StretchDraw(screen, kv::BoundsRect(-5, 470, 40, 30), 1);
                // Every lookup by name finds a picture of that name.
                if (list.IndexOf(item.Name()) < 0) __builtin_trap();
            }
        }
    } catch (const kv::ImageListError&) {}
    return 0;
}
