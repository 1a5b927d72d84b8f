// Getting pictures into the image list and onto the display's surfaces: the PNG
// decoder (SDL_image) and the colour quantiser (libimagequant) live here, in the
// platform library, so that the list itself stays free of both.
#include "platform/image_list.h"

#include <SDL.h>
#include <SDL_image.h>
#include <libimagequant.h>

#include <algorithm>
#include <map>
#include <unordered_map>

#include "platform/asset_files.h"

namespace kv {

namespace {

struct SurfaceDeleter {
    void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
using SdlSurface = std::unique_ptr<SDL_Surface, SurfaceDeleter>;

// Turns a PNG into indices and their colours. Indexed pictures keep their own colour
// table; true-colour ones are reduced to their distinct colours (quantised when they
// hold more than 256). Pixels of a transparent picture that are see-through in the PNG
// become the picture's transparent colour.
void DecodePicture(const ImageRecord& record, std::vector<std::uint8_t>& indices, std::vector<std::uint32_t>& colors,
                   int& width, int& height) {
    SDL_RWops* rw = SDL_RWFromConstMem(record.png.data(), static_cast<int>(record.png.size()));
    SdlSurface loaded(rw ? IMG_LoadPNG_RW(rw) : nullptr);
    if (rw) SDL_RWclose(rw);
    if (!loaded) throw ImageListError("Image \"" + record.name + "\" cannot be read: " + IMG_GetError());
    // The size was judged by the header; a decoder that read another one is not trusted.
    const auto claimed = ReadPngSize(record.png);
    if (!claimed || std::int64_t{loaded->w} != claimed->width || std::int64_t{loaded->h} != claimed->height)
        throw ImageListError("Image \"" + record.name + "\" decodes to another size than its header states");
    width = loaded->w;
    height = loaded->h;
    indices.assign(static_cast<std::size_t>(width) * height, 0);
    colors.clear();

    if (loaded->format->format == SDL_PIXELFORMAT_INDEX8 && loaded->format->palette) {
        const SDL_Palette* pal = loaded->format->palette;
        for (int i = 0; i < pal->ncolors; ++i) {
            const SDL_Color c = pal->colors[i];
            colors.push_back(record.transparent && c.a < 128 ? record.transparentColor : RgbColor(c.r, c.g, c.b));
        }
        for (int y = 0; y < height; ++y) {
            const auto* row = static_cast<const std::uint8_t*>(loaded->pixels) + y * loaded->pitch;
            std::copy(row, row + width, indices.begin() + static_cast<std::ptrdiff_t>(y) * width);
        }
        for (auto index : indices)
            if (index >= colors.size()) throw ImageListError("Image \"" + record.name + "\" uses a colour it lacks");
        return;
    }

    SdlSurface rgba(SDL_ConvertSurfaceFormat(loaded.get(), SDL_PIXELFORMAT_RGBA32, 0));
    if (!rgba) throw ImageListError("Image \"" + record.name + "\" cannot be converted: " + SDL_GetError());
    std::vector<std::uint32_t> rgb(indices.size());
    for (int y = 0; y < height; ++y) {
        const auto* row = static_cast<const std::uint8_t*>(rgba->pixels) + y * rgba->pitch;
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = row + x * 4;
            rgb[static_cast<std::size_t>(y) * width + x] = record.transparent && p[3] < 128
                                                               ? record.transparentColor
                                                               : RgbColor(p[0], p[1], p[2]);
        }
    }
    std::unordered_map<std::uint32_t, std::uint8_t> seen;
    bool tooMany = false;
    for (std::size_t i = 0; i < rgb.size() && !tooMany; ++i) {
        auto [it, fresh] = seen.try_emplace(rgb[i], static_cast<std::uint8_t>(colors.size()));
        if (fresh) {
            if (colors.size() == 256) {
                tooMany = true;
                break;
            }
            colors.push_back(rgb[i]);
        }
        indices[i] = it->second;
    }
    if (!tooMany) return;

    // More than 256 colours in one picture: let the quantiser choose them.
    std::vector<std::uint8_t> straight(rgb.size() * 4);
    for (std::size_t i = 0; i < rgb.size(); ++i) {
        straight[i * 4] = rgb[i] >> 16;
        straight[i * 4 + 1] = rgb[i] >> 8;
        straight[i * 4 + 2] = rgb[i];
        straight[i * 4 + 3] = 255;
    }
    liq_attr* attr = liq_attr_create();
    liq_image* image = liq_image_create_rgba(attr, straight.data(), width, height, 0);
    if (record.transparent) {
        const std::uint32_t k = record.transparentColor;
        liq_image_add_fixed_color(image, liq_color{std::uint8_t(k >> 16), std::uint8_t(k >> 8), std::uint8_t(k), 255});
    }
    liq_result* result = nullptr;
    if (!image || liq_image_quantize(image, attr, &result) != LIQ_OK) {
        if (image) liq_image_destroy(image);
        liq_attr_destroy(attr);
        throw ImageListError("Image \"" + record.name + "\" cannot be reduced to 256 colours");
    }
    liq_set_dithering_level(result, 0);
    liq_write_remapped_image(result, image, indices.data(), indices.size());
    const liq_palette* pal = liq_get_palette(result);
    colors.clear();
    for (unsigned i = 0; i < pal->count; ++i)
        colors.push_back(RgbColor(pal->entries[i].r, pal->entries[i].g, pal->entries[i].b));
    liq_result_destroy(result);
    liq_image_destroy(image);
    liq_attr_destroy(attr);
}

// What a picture may claim before it is decoded. The decoder sizes its memory by the PNG
// header alone, and a true-colour picture costs up to some 30 bytes a pixel on its way to
// indices (the decoder's surface, its RGBA copy, our colours and indices, the
// quantiser's working copy), so a header is
// the one thing that must be judged before a single pixel is read. The game's largest
// picture, the terrain sheet "MAP", is 2400 x 3000 (7.2 million pixels) and all of them
// together hold under 10 million. A modded sheet of twice the terrain each way
// (4800 x 6000) still fits easily; what these refuse is the header that lies.
constexpr std::uint32_t kMaxPictureSide = 16384;                      // over 5 x the longest side
constexpr std::uint64_t kMaxPicturePixels = std::uint64_t{32} << 20;  // over 4 x "MAP"
constexpr std::uint64_t kMaxListPixels = std::uint64_t{64} << 20;     // over 6 x the whole list

// Judges every picture's size by its header, and the list's total, before any is
// decoded: a list that would not fit is refused whole, and costs nothing to refuse.
void CheckClaimedSizes(const std::vector<ImageRecord>& records) {
    std::uint64_t total = 0;
    for (const ImageRecord& record : records) {
        const auto size = ReadPngSize(record.png);
        if (!size) throw ImageListError("Image \"" + record.name + "\" has no PNG picture header");
        const std::string claim = std::to_string(size->width) + " x " + std::to_string(size->height);
        const std::uint64_t pixels = std::uint64_t{size->width} * size->height;
        if (size->width > kMaxPictureSide || size->height > kMaxPictureSide || pixels > kMaxPicturePixels)
            throw ImageListError("Image \"" + record.name + "\" claims " + claim +
                                 " pixels; a picture may have at most " + std::to_string(kMaxPictureSide) +
                                 " on a side and " + std::to_string(kMaxPicturePixels) + " in all");
        total += pixels;
        if (total > kMaxListPixels)
            throw ImageListError("Image \"" + record.name + "\" (" + claim + ") takes the pictures past " +
                                 std::to_string(kMaxListPixels) + " pixels, more than an image list may hold");
    }
}

std::uint32_t ColorDistance(std::uint32_t a, std::uint32_t b) {
    const int dr = int(a >> 16 & 0xFF) - int(b >> 16 & 0xFF);
    const int dg = int(a >> 8 & 0xFF) - int(b >> 8 & 0xFF);
    const int db = int(a & 0xFF) - int(b & 0xFF);
    return static_cast<std::uint32_t>(dr * dr + dg * dg + db * db);
}

// The first palette entry showing exactly this colour; the keys sit right after black.
std::uint32_t SharedIndexOf(const Palette& palette, std::uint32_t color) {
    for (int i = 0; i < 256; ++i)
        if (RgbColor(palette[i].peRed, palette[i].peGreen, palette[i].peBlue) == color) return i;
    return 0;
}
}  // namespace

void TDXImageList::LoadFromFile(const std::filesystem::path& path) {
    const auto bytes = ReadWholeFile(path);
    std::vector<ImageRecord> records;
    try {
        records = DecodeImageList(bytes);
    } catch (const AssetFileError& e) {
        throw ImageListError(path.string() + ": " + e.what());
    }
    LoadFromRecords(records);
}

void TDXImageList::LoadFromRecords(const std::vector<ImageRecord>& records) {
    CheckClaimedSizes(records);
    std::vector<std::unique_ptr<TPictureCollectionItem>> items;
    for (const auto& record : records) {
        auto item = std::make_unique<TPictureCollectionItem>();
        item->name_ = record.name;
        item->patternWidth_ = std::max(0, record.patternWidth);
        item->patternHeight_ = std::max(0, record.patternHeight);
        item->transparent_ = record.transparent;
        item->transparentColor_ = record.transparentColor & 0xFFFFFF;
        DecodePicture(record, item->indices_, item->colors_, item->width_, item->height_);
        items.push_back(std::move(item));
    }
    items_ = std::move(items);
    generation_.Renew();
    paletteBuilt_ = false;
}

const Palette& TDXImageList::BuildSharedPalette() {
    // How often each colour is used, over every picture.
    std::map<std::uint32_t, std::uint64_t> usage;
    std::vector<std::uint32_t> keys;
    for (const auto& item : items_) {
        std::vector<std::uint64_t> perIndex(item->colors_.size());
        for (auto index : item->indices_) ++perIndex[index];
        for (std::size_t i = 0; i < perIndex.size(); ++i)
            if (perIndex[i]) usage[item->colors_[i]] += perIndex[i];
        if (item->transparent_ && std::find(keys.begin(), keys.end(), item->transparentColor_) == keys.end())
            keys.push_back(item->transparentColor_);
    }
    keys.erase(std::remove(keys.begin(), keys.end(), 0u), keys.end());
    std::sort(keys.begin(), keys.end());

    // Black first, then the transparent keys (each keeps an entry of its own, so no
    // visible pixel turns see-through), then the colours of the pictures.
    std::vector<std::uint32_t> table{0};
    table.insert(table.end(), keys.begin(), keys.end());
    std::vector<std::pair<std::uint32_t, std::uint64_t>> rest;
    for (const auto& [color, count] : usage)
        if (color != 0 && std::find(keys.begin(), keys.end(), color) == keys.end()) rest.emplace_back(color, count);
    const int room = 256 - static_cast<int>(table.size());
    if (room <= 0) throw ImageListError("Image list has more transparent colours than a palette can hold");

    if (static_cast<int>(rest.size()) <= room) {
        for (const auto& entry : rest) table.push_back(entry.first);
    } else {
        liq_attr* attr = liq_attr_create();
        liq_set_max_colors(attr, room);
        liq_histogram* histogram = liq_histogram_create(attr);
        std::vector<liq_histogram_entry> entries;
        for (const auto& [color, count] : rest)
            entries.push_back(liq_histogram_entry{liq_color{std::uint8_t(color >> 16), std::uint8_t(color >> 8),
                                                            std::uint8_t(color), 255},
                                                  static_cast<unsigned>(std::min<std::uint64_t>(count, 0xFFFFFFFFu))});
        liq_result* result = nullptr;
        const bool ok = liq_histogram_add_colors(histogram, attr, entries.data(), static_cast<int>(entries.size()),
                                                 0) == LIQ_OK &&
                        liq_histogram_quantize(histogram, attr, &result) == LIQ_OK;
        if (ok) {
            const liq_palette* pal = liq_get_palette(result);
            for (unsigned i = 0; i < pal->count; ++i)
                table.push_back(RgbColor(pal->entries[i].r, pal->entries[i].g, pal->entries[i].b));
            liq_result_destroy(result);
        }
        liq_histogram_destroy(histogram);
        liq_attr_destroy(attr);
        if (!ok) throw ImageListError("Image list colours cannot be reduced to one palette");
    }

    palette_ = Palette{};
    for (std::size_t i = 0; i < table.size() && i < 256; ++i) {
        const std::uint32_t c = table[i];
        palette_[i] = PaletteEntry{std::uint8_t(c >> 16), std::uint8_t(c >> 8), std::uint8_t(c), 0};
    }

    // Each picture colour goes to its exact entry, else to the nearest entry that is
    // neither a transparent key nor (for a key colour) anything but that key.
    std::unordered_map<std::uint32_t, std::uint8_t> exact;
    for (std::size_t i = table.size(); i-- > 0;) exact[table[i]] = static_cast<std::uint8_t>(i);
    const std::size_t firstColor = 1 + keys.size();
    std::unordered_map<std::uint32_t, std::uint8_t> nearest;
    auto lookup = [&](std::uint32_t color) -> std::uint8_t {
        if (auto it = exact.find(color); it != exact.end()) return it->second;
        if (auto it = nearest.find(color); it != nearest.end()) return it->second;
        std::size_t best = 0;
        std::uint32_t bestDistance = ColorDistance(color, 0);
        for (std::size_t i = firstColor; i < table.size(); ++i) {
            const std::uint32_t d = ColorDistance(color, table[i]);
            if (d < bestDistance) {
                bestDistance = d;
                best = i;
            }
        }
        return nearest[color] = static_cast<std::uint8_t>(best);
    };
    for (auto& item : items_) {
        item->sharedIndex_.resize(item->colors_.size());
        for (std::size_t i = 0; i < item->colors_.size(); ++i) item->sharedIndex_[i] = lookup(item->colors_[i]);
    }
    paletteBuilt_ = true;
    return palette_;
}

void TDXImageList::Restore(int bitCount, const Palette* displayPalette) {
    if (bitCount == 8 && !paletteBuilt_) BuildSharedPalette();
    for (auto& item : items_) {
        auto surface = std::make_unique<TDirectDrawSurface>(item->width_, item->height_, bitCount, displayPalette);
        if (bitCount == 8) {
            for (int y = 0; y < item->height_; ++y) {
                const std::uint8_t* src = item->indices_.data() + static_cast<std::size_t>(y) * item->width_;
                std::uint8_t* dst = surface->Row(y);
                for (int x = 0; x < item->width_; ++x) dst[x] = item->sharedIndex_[src[x]];
            }
            item->surfaceKey_ = item->transparent_ ? SharedIndexOf(palette_, item->transparentColor_) : 0;
        } else {
            const std::uint16_t key = Rgb565(item->transparentColor_);
            std::vector<std::uint16_t> own(item->colors_.size());
            for (std::size_t i = 0; i < own.size(); ++i) {
                own[i] = Rgb565(item->colors_[i]);
                // A visible colour that lands on the key in 565 would vanish: nudge it.
                if (item->transparent_ && own[i] == key && item->colors_[i] != item->transparentColor_) own[i] ^= 1;
            }
            for (int y = 0; y < item->height_; ++y) {
                const std::uint8_t* src = item->indices_.data() + static_cast<std::size_t>(y) * item->width_;
                auto* dst = reinterpret_cast<std::uint16_t*>(surface->Row(y));
                for (int x = 0; x < item->width_; ++x) dst[x] = own[src[x]];
            }
            item->surfaceKey_ = key;
        }
        item->surface_ = std::move(surface);
    }
}

}  // namespace kv
