#include "platform/fonts.h"

#include <SDL.h>
#include <SDL_ttf.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "platform/utf8.h"

namespace kv {

namespace {

// The Windows faces the game names, and the IPA faces that stand in for them: same
// script, same proportional or fixed pitch. fontconfig itself would answer "MS PGothic"
// with DejaVu Sans, which has no Japanese glyphs, so we ask for the IPA names.
struct FaceAlias {
    std::string_view name;
    std::string_view family;
};
constexpr FaceAlias kFaceAliases[] = {
    {"", "IPAPGothic"},
    {"ＭＳ Ｐゴシック", "IPAPGothic"},
    {"MS PGothic", "IPAPGothic"},
    {"MS UI Gothic", "IPAPGothic"},
    {"ＭＳ ゴシック", "IPAGothic"},
    {"MS Gothic", "IPAGothic"},
    {"ＭＳ 明朝", "IPAMincho"},
    {"MS Mincho", "IPAMincho"},
    {"ＭＳ Ｐ明朝", "IPAPMincho"},
    {"MS PMincho", "IPAPMincho"},
};
// Tried in order after the wanted face: the IPA faces, then any Japanese font, then a
// Latin font that every Debian desktop has, then anything at all.
constexpr std::string_view kIpaFamilies[] = {"IPAPGothic", "IPAMincho"};
constexpr std::string_view kLastFamily = "DejaVu Sans";

constexpr int kDefaultEm = 16;  // height 0: the HUD's size 12
constexpr int kMaxEm = 512;

// fontconfig's own rule for family names: letter case and blanks do not count.
bool SameFamily(std::string_view a, std::string_view b) {
    auto next = [](std::string_view s, std::size_t& i) {
        while (i < s.size() && s[i] == ' ') ++i;
        return i < s.size() ? static_cast<unsigned char>(s[i++]) : 0u;
    };
    std::size_t i = 0, j = 0;
    for (;;) {
        unsigned ca = next(a, i), cb = next(b, j);
        if (ca >= 'A' && ca <= 'Z') ca += 'a' - 'A';
        if (cb >= 'A' && cb <= 'Z') cb += 'a' - 'A';
        if (ca != cb) return false;
        if (ca == 0) return true;
    }
}

std::string_view AliasFamily(std::string_view name) {
    for (const auto& alias : kFaceAliases)
        if (SameFamily(alias.name, name)) return alias.family;
    return name;
}

// ---- fontconfig ----

struct PatternDeleter {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;

std::optional<FontFile> FileOf(const FcPattern* match) {
    FcChar8* file = nullptr;
    FcChar8* family = nullptr;
    int index = 0;
    if (FcPatternGetString(match, FC_FILE, 0, &file) != FcResultMatch) return std::nullopt;
    FcPatternGetString(match, FC_FAMILY, 0, &family);
    FcPatternGetInteger(match, FC_INDEX, 0, &index);
    return FontFile{family ? reinterpret_cast<const char*>(family) : "", reinterpret_cast<const char*>(file), index};
}

// The IPA faces where Debian's packages (fonts-ipafont-gothic, fonts-ipafont-mincho)
// put them. They are what the game asks for by name, and found here they need no
// fontconfig at all, whose configuration and caches take longer to read than the
// start-up dialog takes to draw.
struct KnownFace {
    std::string_view family;
    const char* path;
};
constexpr KnownFace kKnownFaces[] = {
    {"IPAPGothic", "/usr/share/fonts/opentype/ipafont-gothic/ipagp.ttf"},
    {"IPAGothic", "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf"},
    {"IPAMincho", "/usr/share/fonts/opentype/ipafont-mincho/ipam.ttf"},
    {"IPAPMincho", "/usr/share/fonts/opentype/ipafont-mincho/ipamp.ttf"},
};

std::optional<FontFile> KnownFile(std::string_view family) {
    for (const KnownFace& face : kKnownFaces) {
        if (!SameFamily(face.family, family)) continue;
        std::FILE* file = std::fopen(face.path, "rb");
        if (!file) return std::nullopt;
        std::fclose(file);
        return FontFile{std::string(face.family), face.path, 0};
    }
    return std::nullopt;
}

struct ConfigDeleter {
    void operator()(FcConfig* config) const { FcConfigDestroy(config); }
};

// One configuration of our own for every locator of the process, rather than the
// library's implicit one: read when a locator first needs it, shared by those alive
// then, and freed with the last of them, so that nothing is left behind in fontconfig
// when the machines go.
std::shared_ptr<FcConfig> SharedConfig() {
    static std::mutex mutex;
    static std::weak_ptr<FcConfig> shared;
    const std::lock_guard<std::mutex> lock(mutex);
    if (auto config = shared.lock()) return config;
    std::shared_ptr<FcConfig> config(FcInitLoadConfigAndFonts(), ConfigDeleter{});
    if (config) shared = config;
    return config;
}

class FontconfigLocator final : public FontLocator {
public:
    std::optional<FontFile> FindFamily(std::string_view family) override {
        if (auto known = KnownFile(family)) return known;
        Pattern query(FcPatternCreate());
        const std::string name(family);
        FcPatternAddString(query.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
        Pattern match = Match(query.get());
        if (!match) return std::nullopt;
        // fontconfig always answers with something; only an answer of the family asked
        // for counts (a font lists its family under several names, e.g. "IPA Pゴシック").
        FcChar8* found = nullptr;
        for (int i = 0; FcPatternGetString(match.get(), FC_FAMILY, i, &found) == FcResultMatch; ++i) {
            if (SameFamily(reinterpret_cast<const char*>(found), family)) {
                auto file = FileOf(match.get());
                if (file) file->family = reinterpret_cast<const char*>(found);
                return file;
            }
        }
        return std::nullopt;
    }

    std::optional<FontFile> FindLanguage(std::string_view language) override {
        const std::string lang(language);
        Pattern query(FcPatternCreate());
        FcPatternAddString(query.get(), FC_LANG, reinterpret_cast<const FcChar8*>(lang.c_str()));
        Pattern match = Match(query.get());
        if (!match) return std::nullopt;
        FcLangSet* langs = nullptr;
        if (FcPatternGetLangSet(match.get(), FC_LANG, 0, &langs) != FcResultMatch ||
            FcLangSetHasLang(langs, reinterpret_cast<const FcChar8*>(lang.c_str())) == FcLangDifferentLang)
            return std::nullopt;
        return FileOf(match.get());
    }

    std::optional<FontFile> FindAny() override {
        Pattern query(FcPatternCreate());
        Pattern match = Match(query.get());
        return match ? FileOf(match.get()) : std::nullopt;
    }

private:
    Pattern Match(FcPattern* query) {
        if (!configTried_) {
            configTried_ = true;
            config_ = SharedConfig();
        }
        if (!config_ || !query) return nullptr;
        FcConfigSubstitute(config_.get(), query, FcMatchPattern);
        FcDefaultSubstitute(query);
        FcResult result = FcResultNoMatch;
        return Pattern(FcFontMatch(config_.get(), query, &result));
    }

    bool configTried_ = false;
    std::shared_ptr<FcConfig> config_;
};

// ---- text ----

// Text up to the first NUL: that is all SDL_ttf would draw.
std::string_view UpToNul(std::string_view s) { return s.substr(0, s.find('\0')); }

}  // namespace

struct FontCache::Impl {
    struct Entry {
        std::string key;
        TextExtent extent;
        std::shared_ptr<const TextMask> mask;  // rendered on first draw
        std::size_t bytes = 0;
    };

    std::size_t budget;
    std::unique_ptr<FontLocator> locator;
    bool ttfReady = false;

    std::vector<FontFile> files;                             // one slot per distinct font file
    std::unordered_map<std::string, int> slotOfName;         // -1: no font at all
    std::map<std::tuple<int, int, bool>, TTF_Font*> opened;  // (slot, em pixels, monochrome)
    std::map<std::pair<int, int>, int> emOfCell;             // (slot, cell height) -> em pixels

    std::list<Entry> entries;                                                // most recently used first
    std::unordered_map<std::string_view, std::list<Entry>::iterator> index;  // views into Entry::key
    std::size_t bytes = 0;
    std::string scratchKey;

    Impl(std::size_t budgetBytes, std::unique_ptr<FontLocator> loc)
        : budget(budgetBytes), locator(loc ? std::move(loc) : MakeFontconfigLocator()) {
        ttfReady = TTF_Init() == 0;
    }

    ~Impl() {
        for (auto& [key, font] : opened)
            if (font) TTF_CloseFont(font);
        if (ttfReady) TTF_Quit();
    }

    // A font file that cannot be opened counts as missing, so that the next one is tried.
    std::optional<FontFile> Usable(std::optional<FontFile> file) const {
        if (!file || !ttfReady) return std::nullopt;
        TTF_Font* probe = TTF_OpenFontIndexDPI(file->path.c_str(), kDefaultEm, file->index, 72, 72);
        if (!probe) return std::nullopt;
        TTF_CloseFont(probe);
        return file;
    }

    std::optional<FontFile> Locate(std::string_view faceName) {
        std::vector<std::string_view> families{AliasFamily(faceName)};
        for (auto family : kIpaFamilies) families.push_back(family);
        for (auto family : families)
            if (!family.empty())
                if (auto file = Usable(locator->FindFamily(family))) return file;
        if (auto file = Usable(locator->FindLanguage("ja"))) return file;
        if (auto file = Usable(locator->FindFamily(kLastFamily))) return file;
        return Usable(locator->FindAny());
    }

    int Slot(std::string_view faceName) {
        const std::string name(faceName);
        if (auto it = slotOfName.find(name); it != slotOfName.end()) return it->second;
        int slot = -1;
        if (auto file = Locate(faceName)) {
            auto same = std::find_if(files.begin(), files.end(),
                                     [&](const FontFile& f) { return f.path == file->path && f.index == file->index; });
            slot = static_cast<int>(same - files.begin());
            if (same == files.end()) files.push_back(*file);
        }
        slotOfName.emplace(name, slot);
        return slot;
    }

    TTF_Font* Open(int slot, int em, bool monochrome) {
        if (!ttfReady || slot < 0) return nullptr;
        const auto key = std::make_tuple(slot, em, monochrome);
        if (auto it = opened.find(key); it != opened.end()) return it->second;
        const FontFile& file = files[slot];
        // 72 dpi makes the point size the em height in pixels; the canvas has already
        // turned the game's points (at the 96 dpi of its desktop) into pixels.
        TTF_Font* font = TTF_OpenFontIndexDPI(file.path.c_str(), em, file.index, 72, 72);
        if (font) {
            // Windows does not kern TextOut output, and the width we report is the plain
            // sum of advances: both need kerning off.
            TTF_SetFontKerning(font, 0);
            if (monochrome) TTF_SetFontHinting(font, TTF_HINTING_MONO);
        }
        opened.emplace(key, font);
        return font;
    }

    int EmPixels(int slot, int height) {
        if (height < 0) return std::clamp(-height, 1, kMaxEm);
        if (height == 0) return kDefaultEm;
        height = std::min(height, kMaxEm);
        const auto key = std::make_pair(slot, height);
        if (auto it = emOfCell.find(key); it != emOfCell.end()) return it->second;
        // A cell height asks for the em whose ascent + descent fill it.
        int em = height;
        if (TTF_Font* probe = Open(slot, height, false)) {
            const int cell = std::max(1, TTF_FontHeight(probe));
            em = std::clamp(static_cast<int>(std::lround(double(height) * height / cell)), 1, kMaxEm);
        }
        emOfCell.emplace(key, em);
        return em;
    }

    struct Face {
        int slot;
        int em;
        bool monochrome;
        TTF_Font* font;
    };
    Face Resolve(const FontRequest& request) {
        const int slot = Slot(request.name);
        const int em = EmPixels(slot, request.height);
        return Face{slot, em, request.monochrome, Open(slot, em, request.monochrome)};
    }

    static TextExtent MeasureWith(TTF_Font* font, std::string_view text) {
        TextExtent e;
        if (!font) return e;
        e.cellHeight = TTF_FontHeight(font);
        e.inkBottom = e.cellHeight;
        const int ascent = TTF_FontAscent(font);
        // Text from outside was made safe before it got here, so it is well-formed and
        // reads the same as the renderer reads it.
        for (const char32_t cp : DecodeUtf8(text)) {
            if (cp == 0xFEFF || cp == 0xFFFE) continue;  // byte-order marks draw nothing
            int minx = 0, maxx = 0, miny = 0, maxy = 0, advance = 0;
            if (TTF_GlyphMetrics32(font, cp, &minx, &maxx, &miny, &maxy, &advance) != 0) continue;
            e.inkLeft = std::min(e.inkLeft, e.advance + minx);
            e.inkRight = std::max(e.inkRight, e.advance + maxx);
            e.inkTop = std::min(e.inkTop, ascent - maxy);
            e.inkBottom = std::max(e.inkBottom, ascent - miny);
            e.advance += advance;
        }
        e.inkRight = std::max(e.inkRight, e.advance);
        return e;
    }

    static std::shared_ptr<const TextMask> RenderWith(const Face& face, const std::string& text,
                                                      const TextExtent& extent) {
        auto mask = std::make_shared<TextMask>();
        if (!face.font || text.empty()) return mask;
        const SDL_Color white{255, 255, 255, 255};
        SDL_Surface* surface = face.monochrome ? TTF_RenderUTF8_Solid(face.font, text.c_str(), white)
                                               : TTF_RenderUTF8_Blended(face.font, text.c_str(), white);
        if (!surface) return mask;
        const int bytes = surface->format->BytesPerPixel;
        if ((bytes == 1 || bytes == 4) && SDL_LockSurface(surface) == 0) {
            const SDL_PixelFormat* format = surface->format;
            mask->width = surface->w;
            mask->height = surface->h;
            // SDL_ttf widens the picture where a glyph reaches left of the pen or above
            // the ascent, and shifts the whole line by that much.
            mask->originX = -extent.inkLeft;
            mask->originY = -extent.inkTop;
            mask->coverage.resize(static_cast<std::size_t>(surface->w) * surface->h);
            for (int y = 0; y < surface->h; ++y) {
                const auto* row = static_cast<const std::uint8_t*>(surface->pixels) + y * surface->pitch;
                auto* out = &mask->coverage[static_cast<std::size_t>(y) * surface->w];
                for (int x = 0; x < surface->w; ++x) {
                    if (bytes == 1) {  // index 0 is the background, anything else the glyphs
                        out[x] = row[x] ? 255 : 0;
                        continue;
                    }
                    std::uint32_t pixel;
                    std::memcpy(&pixel, row + x * 4, 4);
                    out[x] = static_cast<std::uint8_t>((pixel & format->Amask) >> format->Ashift);
                }
            }
            SDL_UnlockSurface(surface);
        }
        SDL_FreeSurface(surface);
        return mask;
    }

    Entry& Find(const Face& face, std::string_view text) {
        scratchKey.assign(reinterpret_cast<const char*>(&face.slot), sizeof face.slot);
        scratchKey.append(reinterpret_cast<const char*>(&face.em), sizeof face.em);
        scratchKey.push_back(face.monochrome ? 'm' : 's');
        scratchKey.append(text);
        if (auto it = index.find(scratchKey); it != index.end()) {
            entries.splice(entries.begin(), entries, it->second);
            return *it->second;
        }
        entries.push_front(Entry{scratchKey, MeasureWith(face.font, text), nullptr, 0});
        Entry& entry = entries.front();
        index.emplace(entry.key, entries.begin());
        Charge(entry, EntryBytes(entry));
        return entry;
    }

    static std::size_t EntryBytes(const Entry& entry) {
        constexpr std::size_t kNodeOverhead = 96;  // list node, hash node, control block
        return sizeof(Entry) + kNodeOverhead + entry.key.size() +
               (entry.mask ? entry.mask->coverage.size() + sizeof(TextMask) : 0);
    }

    // Re-counts an entry and drops the least recently used others while over budget.
    // The entry itself stays even when it alone exceeds the budget: it is being drawn.
    void Charge(Entry& entry, std::size_t newBytes) {
        bytes = bytes - entry.bytes + newBytes;
        entry.bytes = newBytes;
        while (bytes > budget && entries.size() > 1 && &entries.back() != &entry) {
            bytes -= entries.back().bytes;
            index.erase(entries.back().key);
            entries.pop_back();
        }
    }
};

std::unique_ptr<FontLocator> MakeFontconfigLocator() { return std::make_unique<FontconfigLocator>(); }

FontCache::FontCache(std::size_t budgetBytes, std::unique_ptr<FontLocator> locator)
    : impl_(std::make_unique<Impl>(budgetBytes, std::move(locator))) {}

FontCache::~FontCache() = default;

std::string FontCache::FamilyOf(std::string_view faceName) {
    const int slot = impl_->Slot(faceName);
    return slot < 0 ? std::string() : impl_->files[slot].family;
}

int FontCache::CellHeight(const FontRequest& font) {
    TTF_Font* f = impl_->Resolve(font).font;
    return f ? TTF_FontHeight(f) : 0;
}

TextExtent FontCache::Measure(const FontRequest& font, std::string_view utf8) {
    const auto face = impl_->Resolve(font);
    return impl_->Find(face, UpToNul(utf8)).extent;
}

std::shared_ptr<const TextMask> FontCache::Render(const FontRequest& font, std::string_view utf8) {
    const auto face = impl_->Resolve(font);
    utf8 = UpToNul(utf8);
    Impl::Entry& entry = impl_->Find(face, utf8);
    if (!entry.mask) {
        entry.mask = Impl::RenderWith(face, std::string(utf8), entry.extent);
        impl_->Charge(entry, Impl::EntryBytes(entry));
    }
    return entry.mask;
}

std::size_t FontCache::CachedStrings() const { return impl_->entries.size(); }
std::size_t FontCache::CachedBytes() const { return impl_->bytes; }

}  // namespace kv
