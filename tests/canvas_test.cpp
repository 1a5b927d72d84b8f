/*
 * Checks text, pen and shape drawing by rendering onto small in-memory surfaces and reading the
 * pixels back. A FontCache picks a font family through a FontLocator and renders strings to
 * coverage masks; a TCanvas draws those masks, lines and figures on the TDirectDrawSurface it was
 * made for. Most drawing checks collect the pixels that differ from a known background and compare
 * that set with an expected shape, box or colour. TableLocator stands in for the installed fonts
 * where the fallback order matters. The tests need the IPA fonts and the fc-match command on the
 * machine.
 */
#include "platform/canvas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/fonts.h"

namespace kv {
namespace {

// Palette indices, not colours: each is a position in the fixed list of TestPalette, and the two
// must change together.
constexpr std::uint8_t kBlack = 0, kWhite = 1, kAqua = 2, kRed = 4, kNearWhite = 6, kGreenish = 7;

// Distinct colours where the HUD's own ones sit at known indices; the rest is a ramp
// no HUD colour is close to.
Palette TestPalette() {
    // The ramp from index 8 up has no component above 127, since its largest is 255 / 2, while its
    // green stays at 20. That keeps it away from the bright colours the tests match.
    Palette p{};
    const std::uint32_t fixed[] = {0x000000, 0xFFFFFF, 0x00FFFF, 0x00FF00, 0xFF0000, 0x0000FF, 0xE8E8E8, 0x306030};
    for (int i = 0; i < 256; ++i) {
        const std::uint32_t c = i < 8
                                    ? fixed[i]
                                    : RgbColor(static_cast<std::uint8_t>(i / 3), 20, static_cast<std::uint8_t>(i / 2));
        p[i] = PaletteEntry{static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8),
                            static_cast<std::uint8_t>(c), 0};
    }
    return p;
}

using PixelSet = std::set<std::pair<int, int>>;

// Collects the coordinates of all pixels that hold another value than the background. Background
// is a raw pixel value, an index in 8 bits and a packed colour in 16. Anything drawn in the
// background's own value is missed, so callers choose a ground that the drawing does not use.
PixelSet PixelsNot(const TDirectDrawSurface& s, std::uint32_t background) {
    PixelSet out;
    for (int y = 0; y < s.Height(); ++y)
        for (int x = 0; x < s.Width(); ++x)
            if (s.GetPixel(x, y) != background) out.insert({x, y});
    return out;
}

// Half-open, like the figures it is compared with: right and bottom lie one past the last pixel.
struct Box {
    int left, top, right, bottom;
};
// Starts from an inverted box so that the first pixel sets all four sides: the pixel (3, 4) alone
// gives 3, 4, 4, 5. An empty set returns the inverted box unchanged.
Box Bounds(const PixelSet& pixels) {
    Box b{1 << 30, 1 << 30, -(1 << 30), -(1 << 30)};
    for (auto [x, y] : pixels) {
        b.left = std::min(b.left, x), b.top = std::min(b.top, y);
        b.right = std::max(b.right, x + 1), b.bottom = std::max(b.bottom, y + 1);
    }
    return b;
}

// Flood fill from the first pixel, with diagonal steps allowed; the set is connected if the fill
// reaches all of it. An empty set counts as not connected, so a figure that drew nothing fails.
bool EightConnected(const PixelSet& pixels) {
    if (pixels.empty()) return false;
    PixelSet seen{*pixels.begin()};
    std::vector<std::pair<int, int>> todo{*pixels.begin()};
    while (!todo.empty()) {
        auto [x, y] = todo.back();
        todo.pop_back();
        // The insert into seen succeeds once per pixel, so each pixel is queued once and the loop
        // ends. The step (0, 0) is harmless because the pixel itself has already been seen.
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (pixels.count({x + dx, y + dy}) && seen.insert({x + dx, y + dy}).second)
                    todo.push_back({x + dx, y + dy});
    }
    return seen.size() == pixels.size();
}

// The families listed, and optionally a Japanese font and a font of last resort, all
// served from one real file; a family listed as "broken:Name" has a file that cannot
// be read.
class TableLocator final : public FontLocator {
public:
    // Asks the real fontconfig locator for the IPAPGothic file; value() throws if that font is not
    // installed, so the tests that use this class stop there.
    TableLocator(std::vector<std::string> families, std::string japanese, std::string any)
        : families_(std::move(families)),
          japanese_(std::move(japanese)),
          any_(std::move(any)),
          realFile_(MakeFontconfigLocator()->FindFamily("IPAPGothic").value().path) {}
    // A plain entry gives the real file under the listed name. A broken entry is found too, but
    // its path cannot be opened, so the failure comes only when the cache loads the font and not
    // at the lookup.
    std::optional<FontFile> FindFamily(std::string_view family) override {
        for (const auto& f : families_) {
            if (f == family) return FontFile{f, realFile_, 0};
            if (f == "broken:" + std::string(family)) return FontFile{std::string(family), "/nonexistent.ttf", 0};
        }
        return std::nullopt;
    }
    // The language asked for is ignored: one configured name answers every request.
    std::optional<FontFile> FindLanguage(std::string_view) override { return Named(japanese_); }
    std::optional<FontFile> FindAny() override { return Named(any_); }

private:
    // An empty name stands for a font that is not there.
    std::optional<FontFile> Named(const std::string& f) const {
        return f.empty() ? std::nullopt : std::optional<FontFile>(FontFile{f, realFile_, 0});
    }
    std::vector<std::string> families_;
    std::string japanese_, any_, realFile_;
};

// Surfaces receive the palette by address, so a test can change its entries in place while a
// surface is using it. The font cache is shared by the canvases within one test.
class CanvasTest : public ::testing::Test {
protected:
    Palette palette = TestPalette();
    FontCache fonts;
};

// ---- fonts ----

TEST_F(CanvasTest, GameFacesAreDrawnWithIpaFonts) {
    // The full-width and the ASCII spelling of a face lead to the same family, lower case is
    // accepted, and an unknown face gets the proportional Gothic.
    const std::pair<const char*, const char*> cases[] = {
        {"ＭＳ Ｐゴシック", "IPAPGothic"}, {"MS PGothic", "IPAPGothic"}, {"", "IPAPGothic"},
        {"No Such Face", "IPAPGothic"},    {"ＭＳ 明朝", "IPAMincho"},   {"ms mincho", "IPAMincho"},
    };
    for (auto [face, family] : cases) EXPECT_EQ(fonts.FamilyOf(face), family) << face;
}

TEST_F(CanvasTest, JapaneseTextHasRealGlyphs) {
    // Six code points no font has draw six copies of the same box; a font without
    // Japanese draws the unit name the same way.
    std::string missing;
    // Six copies because the name below also has six characters: if the font lacked them all, both
    // strings would give the same row of boxes and the same mask.
    for (int i = 0; i < 6; ++i) missing += "\xF4\x8F\xBF\xBD";  // U+10FFFD
    for (const char* face : {"ＭＳ Ｐゴシック", "ＭＳ 明朝"}) {
        for (bool mono : {false, true}) {
            const FontRequest font{face, -16, mono};
            const auto name = fonts.Render(font, "隼（日本軍）");
            const auto boxes = fonts.Render(font, missing);
            // Two empty masks would say nothing about glyphs, so the name must have some width
            // before the masks are compared.
            ASSERT_GT(name->width, 0) << face;
            EXPECT_NE(name->coverage, boxes->coverage) << face;
            // Counts pixels at least half covered. Real strokes leave many of them, in smoothed as
            // well as in mono rendering.
            EXPECT_GT(std::count_if(name->coverage.begin(), name->coverage.end(), [](auto c) { return c >= 128; }), 60)
                << face;
        }
    }
}

// The IPA faces are found without fontconfig where Debian puts them: the files must be
// the very ones fontconfig names for those families.
TEST(FontFallbackTest, TheIpaFilesFoundDirectlyAreFontconfigsOwn) {
    const auto locator = MakeFontconfigLocator();
    for (const char* family : {"IPAPGothic", "IPAGothic", "IPAMincho", "IPAPMincho"}) {
        const auto found = locator->FindFamily(family);
        ASSERT_TRUE(found) << family;
        EXPECT_EQ(found->family, family);
        // The format prints the path alone, without a line end, so the output can be used as a
        // file name as it is.
        const std::string command = std::string("fc-match -f '%{file}' '") + family + ":lang=ja'";
        std::FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string named;
        // A path longer than the buffer arrives in pieces, which the loop joins.
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) named += buffer;
        // The pipe is read to its end before it is closed; a nonzero status means the command
        // failed and its output cannot be compared.
        ASSERT_EQ(::pclose(pipe), 0) << command;
        // Debian's alternatives may stand between the name and the file.
        EXPECT_EQ(std::filesystem::canonical(found->path), std::filesystem::canonical(named)) << family;
    }
}

TEST(FontFallbackTest, MissingFacesFallBackInOrder) {
    struct Case {
        std::vector<std::string> families;
        std::string japanese, any;
        const char* face;
        const char* expected;
    };
    // The rows walk down the order: the other IPA family first, also when the wanted file cannot
    // be read; then a font found by language, which beats a listed DejaVu Sans; then DejaVu Sans,
    // which beats the font of last resort; then that font; and at the end an empty family name.
    const Case cases[] = {
        {{"IPAPGothic"}, "", "", "ＭＳ 明朝", "IPAPGothic"},
        {{"IPAMincho"}, "", "", "ＭＳ Ｐゴシック", "IPAMincho"},
        {{"broken:IPAMincho", "IPAPGothic"}, "", "", "ＭＳ 明朝", "IPAPGothic"},
        {{"DejaVu Sans"}, "Noto Sans CJK JP", "", "ＭＳ 明朝", "Noto Sans CJK JP"},
        {{"DejaVu Sans"}, "", "Whatever", "ＭＳ Ｐゴシック", "DejaVu Sans"},
        {{}, "", "Whatever", "ＭＳ Ｐゴシック", "Whatever"},
        {{}, "", "", "ＭＳ Ｐゴシック", ""},
    };
    for (const auto& c : cases) {
        // Each case needs its own cache because the cache takes ownership of its locator. The
        // budget is passed only to reach the second parameter.
        FontCache fonts(FontCache::kDefaultBudgetBytes, std::make_unique<TableLocator>(c.families, c.japanese, c.any));
        EXPECT_EQ(fonts.FamilyOf(c.face), c.expected) << c.face << " with " << c.families.size() << " families";
    }
}

TEST(FontFallbackTest, WithoutAnyFontTextIsSkippedNotFatal) {
    Palette palette = TestPalette();
    FontCache fonts(FontCache::kDefaultBudgetBytes, std::make_unique<TableLocator>(std::vector<std::string>{}, "", ""));
    TDirectDrawSurface surface(64, 32, 8, &palette);
    TCanvas canvas(surface, fonts);
    // With a solid brush a text of any width would paint its cell. Here the width is 0, so not
    // even the red ground may appear.
    canvas.Brush.Style = TBrushStyle::bsSolid;
    canvas.Brush.Color = 0xFF0000;
    canvas.TextOut(2, 2, "ＨＰ: 100");
    EXPECT_EQ(canvas.TextWidth("ＨＰ: 100"), 0);
    EXPECT_TRUE(PixelsNot(surface, kBlack).empty());
}

// ---- text metrics ----

TEST_F(CanvasTest, SizesArePointsAtNinetySixDpi) {
    TDirectDrawSurface surface(8, 8, 16);
    TCanvas canvas(surface, fonts);
    // IPA fonts' ascent + descent is exactly one em.
    const std::pair<int, int> cases[] = {{9, 12}, {10, 13}, {12, 16}, {20, 27}};
    for (auto [points, pixels] : cases) {
        canvas.Font.SetSize(points);
        EXPECT_EQ(canvas.Font.Height, -pixels);
        EXPECT_EQ(canvas.Font.Size(), points);
        EXPECT_EQ(canvas.TextHeight("X"), pixels) << points;
    }
}

TEST_F(CanvasTest, WidthIsTheSumOfAdvances) {
    TDirectDrawSurface surface(8, 8, 16);
    TCanvas canvas(surface, fonts);
    canvas.Font.SetSize(12);
    // "j" and "T" reach outside their advance; ink width would not add up.
    const std::pair<const char*, const char*> cases[] = {{"SCORE: ", "1234"},
                                                         {"j", "j"},
                                                         {"T", "ab"},
                                                         {"速度: ", "12%"}};
    for (const char* face : {"ＭＳ Ｐゴシック", "ＭＳ 明朝"}) {
        canvas.Font.Name = face;
        for (auto [a, b] : cases) {
            EXPECT_GT(canvas.TextWidth(a), 0);
            // Code that writes one string right behind another adds up widths, so nothing may be
            // gained or lost at the seam, for instance by kerning or by rounding.
            EXPECT_EQ(canvas.TextWidth(std::string(a) + b), canvas.TextWidth(a) + canvas.TextWidth(b)) << a << b;
        }
        EXPECT_EQ(canvas.TextWidth(""), 0);
    }
}

TEST_F(CanvasTest, CentredTextIsCentred) {
    for (int bits : {8, 16}) {
        TDirectDrawSurface surface(640, 40, bits, &palette);
        TCanvas canvas(surface, fonts);
        canvas.Brush.Style = TBrushStyle::bsClear;
        canvas.Font.Color = 0xFFFFFF;
        canvas.Font.SetSize(12);
        const std::string text = "SCORE: 1234";
        const int w = canvas.TextWidth(text);
        // Centring goes by the advance width, halved as an integer, and not by the ink.
        canvas.TextOut(320 - w / 2, 10, text);
        const Box ink = Bounds(PixelsNot(surface, 0));
        // The ink is not exactly centred in the advance width: the space beside the first and the
        // last glyph differs, and halving an odd width loses half a pixel. Two pixels of tolerance
        // cover both.
        EXPECT_NEAR((ink.left + ink.right) / 2.0, 320, 2.0) << bits;
        EXPECT_GE(ink.top, 10);
        EXPECT_LE(ink.bottom, 10 + canvas.TextHeight(text));
    }
}

TEST_F(CanvasTest, OverhangingGlyphsDoNotShiftTheLine) {
    // SDL_ttf widens its picture where a glyph overhangs the cell and moves the whole
    // line; a line must still put each glyph where the same glyph alone would go.
    struct Case {
        int height;
        const char *before, *glyph, *after;
        bool left;  // which way the first part overhangs
    };
    // In the first row "j" reaches left of its start, which shows in originX; in the second, "Å"
    // reaches above the cell, which shows in originY.
    const Case cases[] = {{-16, "j ", "a", "", true}, {-18, "", "a", " Å", false}};
    for (const auto& c : cases) {
        const FontRequest request{"ＭＳ Ｐゴシック", c.height, false};
        const std::string line = std::string(c.before) + c.glyph + c.after;
        const auto mask = fonts.Render(request, line);
        // If a font had no overhang here, the pixel comparison below would pass without testing
        // anything, so the overhang is required first.
        ASSERT_GT(c.left ? mask->originX : mask->originY, 0) << "no overhang to test with in " << line;

        TDirectDrawSurface whole(100, 40, 16), alone(100, 40, 16);
        TCanvas a(whole, fonts), b(alone, fonts);
        for (TCanvas* canvas : {&a, &b}) {
            canvas->Brush.Style = TBrushStyle::bsClear;
            canvas->Font.Color = 0xFFFFFF;
            canvas->Font.Height = c.height;
        }
        a.TextOut(20, 10, line);
        // The glyph's place in the line is the start plus the advance of all that stands before
        // it.
        const int x = 20 + a.TextWidth(c.before);
        b.TextOut(x, 10, c.glyph);
        // Only the columns of the glyph's own advance are compared, over the full height, since
        // the neighbouring glyphs are missing from the second surface.
        const int w = b.TextWidth(c.glyph);
        for (int y = 0; y < 40; ++y)
            for (int px = x; px < x + w; ++px)
                ASSERT_EQ(whole.GetPixel(px, y), alone.GetPixel(px, y)) << line << " at " << px << "," << y;
    }
}

// ---- text drawing ----

TEST_F(CanvasTest, ClearBrushKeepsTheBackgroundSolidBrushFillsTheCell) {
    for (int bits : {8, 16}) {
        for (auto style : {TBrushStyle::bsClear, TBrushStyle::bsSolid}) {
            TDirectDrawSurface surface(200, 60, bits, &palette);
            // ColorMatch turns a colour into the surface's own pixel value, so the same
            // comparisons work for palette indices and for 16-bit colours.
            const std::uint32_t background = surface.ColorMatch(0x306030);
            const std::uint32_t brush = surface.ColorMatch(0xFF0000), text = surface.ColorMatch(0xFFFFFF);
            surface.Fill(background);
            TCanvas canvas(surface, fonts);
            canvas.Brush.Style = style;
            canvas.Brush.Color = 0xFF0000;
            canvas.Font.Color = 0xFFFFFF;
            canvas.Font.SetSize(12);
            canvas.TextOut(30, 20, "ＨＰ: 100");
            // The cell is the advance width by the line height. Nothing outside it may change, and
            // a solid brush must replace every background pixel inside it.
            const Rect cell = BoundsRect(30, 20, canvas.TextWidth("ＨＰ: 100"), canvas.TextHeight("ＨＰ: 100"));
            int textPixels = 0, brushPixels = 0;
            for (int y = 0; y < 60; ++y)
                for (int x = 0; x < 200; ++x) {
                    const auto p = surface.GetPixel(x, y);
                    const bool inCell = x >= cell.Left && x < cell.Right && y >= cell.Top && y < cell.Bottom;
                    // Counts only pixels of exactly the text colour; blended edge pixels in 16
                    // bits match neither count.
                    textPixels += p == text;
                    brushPixels += p == brush;
                    if (!inCell) {
                        ASSERT_EQ(p, background) << x << "," << y;
                    } else if (style == TBrushStyle::bsSolid) {
                        ASSERT_NE(p, background) << x << "," << y;
                    }
                }
            EXPECT_GT(textPixels, 30);
            EXPECT_EQ(brushPixels > 0, style == TBrushStyle::bsSolid);
        }
    }
}

TEST_F(CanvasTest, EightBitTextTakesTheNearestPaletteEntry) {
    TDirectDrawSurface surface(200, 40, 8, &palette);
    surface.Fill(kGreenish);
    TCanvas canvas(surface, fonts);
    canvas.Brush.Style = TBrushStyle::bsClear;
    canvas.Font.SetSize(12);
    // Nearest by distance: 0xF0F0F0 is 8 per component from 0xE8E8E8 but 15 from white, so it
    // takes the near-white entry. 0xFFFFF0 differs from white in blue alone and takes white.
    const std::pair<std::uint32_t, std::uint8_t> cases[] = {{0xF0F0F0, kNearWhite},
                                                            {0xFFFFF0, kWhite},
                                                            {0x10F0E0, kAqua}};
    for (auto [colour, index] : cases) {
        surface.Fill(kGreenish);
        canvas.Font.Color = colour;
        canvas.TextOut(5, 5, "隼（日本軍）");
        std::set<std::uint32_t> used;
        for (auto [x, y] : PixelsNot(surface, kGreenish)) used.insert(surface.GetPixel(x, y));
        // A single index also shows that nothing is blended in 8 bits: an edge pixel is either the
        // text's entry or left as it was.
        EXPECT_EQ(used, std::set<std::uint32_t>{index}) << std::hex << colour;
    }
}

TEST_F(CanvasTest, SixteenBitTextBlendsItsEdges) {
    TDirectDrawSurface surface(200, 40, 16);
    // Pure blue under pure red: every blend keeps green at zero, so any green found would come
    // from somewhere else than these two colours.
    surface.Fill(Rgb565(0x0000FF));
    TCanvas canvas(surface, fonts);
    canvas.Brush.Style = TBrushStyle::bsClear;
    canvas.Font.Color = 0xFF0000;
    canvas.Font.SetSize(12);
    canvas.TextOut(5, 5, "ＨＰ: 100 速度: 12%");
    int full = 0, mixed = 0;
    for (auto [x, y] : PixelsNot(surface, Rgb565(0x0000FF))) {
        const std::uint32_t rgb = Rgb565ToRgb(static_cast<std::uint16_t>(surface.GetPixel(x, y)));
        ASSERT_EQ(rgb & 0x00FF00, 0u) << "a mix of red and blue has no green";
        // Exact red is a fully covered pixel and anything else an edge. Both must occur, or the
        // text was either all soft or not smoothed at all.
        full += rgb == 0xFF0000;
        mixed += rgb != 0xFF0000;
    }
    EXPECT_GT(full, 20);
    EXPECT_GT(mixed, 20);
}

// White text on white ground: only an outline shows it. The outline rims the glyphs one
// pixel wide, in its own colour, and the glyphs themselves keep theirs.
TEST_F(CanvasTest, OutlinedTextIsRimmedOnePixelWideInBothDepths) {
    for (const int bits : {8, 16}) {
        SCOPED_TRACE(bits);
        TDirectDrawSurface surface(200, 40, bits, &palette);
        const std::uint32_t white = surface.ColorMatch(0xFFFFFF), black = surface.ColorMatch(0x000000);
        TCanvas canvas(surface, fonts);
        canvas.Brush.Style = TBrushStyle::bsClear;
        canvas.Font.Color = 0xFFFFFF;
        canvas.Font.SetSize(12);
        surface.Fill(white);
        canvas.TextOut(5, 5, "SCORE: 0");
        EXPECT_TRUE(PixelsNot(surface, white).empty()) << "plain white text on white cannot be seen";

        // Where the plain text inks, on a black ground.
        surface.Fill(black);
        canvas.TextOut(5, 5, "SCORE: 0");
        // In 16 bits this includes the faint edge pixels, so the rim is measured against
        // everything the plain text touches.
        const PixelSet ink = PixelsNot(surface, black);
        ASSERT_GT(ink.size(), 30u);

        canvas.Font.Outlined = true;
        surface.Fill(white);
        canvas.TextOut(5, 5, "SCORE: 0");
        // The glyphs are white on white and drop out of this set, which leaves the rim alone.
        const PixelSet rim = PixelsNot(surface, white);
        canvas.Font.Outlined = false;
        ASSERT_GT(rim.size(), 30u);
        for (auto [x, y] : rim) {
            bool nextToInk = false;
            // A three by three window around the rim pixel: ink must be at most one step away,
            // diagonals included.
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) nextToInk = nextToInk || ink.count({x + dx, y + dy});
            ASSERT_TRUE(nextToInk) << "a rim pixel away from the glyphs at " << x << "," << y;
        }
        // Every pixel just beside the ink that is not ink itself is rimmed.
        int outside = 0, rimmed = 0;
        // A pixel outside that touches the ink on several sides is counted once for each. Both
        // counters then grow alike, so they are equal only if none is missing.
        for (auto [x, y] : ink)
            for (auto [dx, dy] : {std::pair{1, 0}, std::pair{-1, 0}, std::pair{0, 1}, std::pair{0, -1}}) {
                if (ink.count({x + dx, y + dy})) continue;
                ++outside;
                rimmed += rim.count({x + dx, y + dy}) ? 1 : 0;
            }
        EXPECT_EQ(rimmed, outside);
        if (bits == 8) {
            std::set<std::uint32_t> used;
            for (auto [x, y] : rim) used.insert(surface.GetPixel(x, y));
            EXPECT_EQ(used, std::set<std::uint32_t>{black}) << "in 8 bits the rim is the black entry";
        }
    }
}

// A canvas keeps the outlines of the texts it drew last. Whatever it keeps, forgets or
// finds again (more texts than it keeps, the same text after others, a font cache so
// small that it renders the same text afresh), each outlined text comes out as a new
// canvas draws it.
TEST_F(CanvasTest, AnOutlinedTextDrawsTheSameWhateverItsCanvasDrewBefore) {
    struct Case {
        const char* name;
        std::size_t fontBudget;
        int texts;   // different texts drawn in turn
        int rounds;  // times through them
    };
    // The first case finds its texts again in later rounds, the second comes back to texts that
    // have been dropped since, and in the third a budget of one byte makes the font cache render
    // afresh while the canvas still holds outlines.
    const Case cases[] = {
        {"a few texts, again and again", FontCache::kDefaultBudgetBytes, 5, 4},
        {"more texts than a canvas keeps", FontCache::kDefaultBudgetBytes, 150, 2},
        {"a font cache that keeps almost nothing", 1, 20, 3},
    };
    for (const Case& c : cases) {
        for (const int bits : {8, 16}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(bits) + " bits");
            // This cache and its canvas live through all rounds and gather history. The reference
            // drawings use a cache of their own, so they cannot disturb what this one keeps.
            FontCache shared(c.fontBudget);
            TDirectDrawSurface surface(160, 30, bits, &palette), fresh(160, 30, bits, &palette);
            TCanvas canvas(surface, shared);
            FontCache own;
            for (int round = 0; round < c.rounds; ++round) {
                for (int i = 0; i < c.texts; ++i) {
                    // The numbers run 1, 38, 75 and so on, so no two texts in a round are alike.
                    const std::string text = "SCORE: " + std::to_string(i * 37 + 1);
                    // White outlined in black on grey, as the HUD writes it.
                    const auto write = [&](TCanvas& on, TDirectDrawSurface& under) {
                        on.Brush.Style = TBrushStyle::bsClear;
                        on.Font.Color = 0xFFFFFF;
                        on.Font.OutlineColor = 0x000000;
                        on.Font.Outlined = true;
                        on.Font.SetSize(12);
                        // The fill wipes the previous text, so only the current one is compared.
                        under.Fill(under.ColorMatch(0x808080));
                        // The place changes with the text as well, so a kept outline has to be
                        // drawn where it is asked for now.
                        on.TextOut(4 + i % 7, 3 + i % 5, text);
                    };
                    write(canvas, surface);
                    // A new canvas for each text has no outlines to reuse and serves as the
                    // reference.
                    TCanvas first(fresh, own);
                    write(first, fresh);
                    const std::uint32_t rim = fresh.ColorMatch(0x000000);
                    // Without this count two surfaces that both lack the outline would compare as
                    // equal.
                    int rimmed = 0;
                    for (int y = 0; y < fresh.Height(); ++y)
                        for (int x = 0; x < fresh.Width(); ++x) rimmed += fresh.GetPixel(x, y) == rim ? 1 : 0;
                    ASSERT_GT(rimmed, 30) << text << ": the outline is drawn";
                    for (int y = 0; y < surface.Height(); ++y)
                        for (int x = 0; x < surface.Width(); ++x)
                            ASSERT_EQ(surface.GetPixel(x, y), fresh.GetPixel(x, y))
                                << text << " at " << x << "," << y << " in round " << round;
                }
            }
        }
    }
}

// A canvas keeps the pixels it found for its colours; what it draws is still the pixel its
// surface matches now, after the palette's entries change in place, after the surface
// takes another palette, and with more colours than it keeps.
TEST_F(CanvasTest, ACanvasDrawsTheColourItsSurfaceMatchesNowWhateverThePaletteWas) {
    // Entry i is (255 - i, i, 40), so the same colour matches quite other indices than in the
    // first palette.
    Palette other = TestPalette();
    for (int i = 0; i < 256; ++i) other[i] = PaletteEntry{std::uint8_t(255 - i), std::uint8_t(i), 40, 0};
    TDirectDrawSurface surface(60, 30, 8, &palette);
    TCanvas canvas(surface, fonts);
    canvas.Brush.Style = TBrushStyle::bsClear;
    canvas.Font.SetSize(12);
    canvas.Font.Outlined = true;
    canvas.Pen.Width = 1;
    const std::uint32_t colours[] = {0xFFFFFF, 0x00FFFF, 0x10F0E0, 0x123456, 0xFF0000, 0x808080};
    struct Step {
        const char* name;
        std::function<void()> change;
        int colours;  // how many different colours this round draws
    };
    // The steps run in this order on one canvas, and their changes to the palette stay: when the
    // first palette returns, it still has the changed entry 200 and the swapped black.
    const Step steps[] = {
        {"the palette as it was", [] {}, 6},
        {"the same again", [] {}, 6},
        {"an entry changed to one of the colours",
         [&] {
             // Exactly the third colour of the list, which until now took the aqua entry as its
             // nearest. Only the entry is written and neither surface nor canvas is told, so a
             // pixel value kept from before would be out of date.
             palette[200] = PaletteEntry{0x10, 0xF0, 0xE0, 0};
         },
         6},
        {"black moved", [&] { std::swap(palette[0], palette[9]); }, 6},
        {"another palette", [&] { surface.SetSurfacePalette(&other); }, 6},
        {"more colours than are kept", [] {}, 40},
        {"the first palette back", [&] { surface.SetSurfacePalette(&palette); }, 40},
    };
    for (const Step& step : steps) {
        step.change();
        for (int i = 0; i < step.colours; ++i) {
            // The first six colours come from the list and the others are computed, each with
            // another red and green, so 40 of them exceed what the canvas keeps.
            const std::uint32_t colour = i < 6 ? colours[i] : RgbColor(std::uint8_t(i * 6), std::uint8_t(255 - i), 90);
            // Three places further on in the list, so for the first six colours text and rim are
            // never the same.
            const std::uint32_t rim = colours[(i + 3) % 6];
            SCOPED_TRACE(std::string(step.name) + ", colour " + std::to_string(i));
            // Matched anew for each colour, because the steps change which index this colour
            // takes.
            const std::uint32_t background = surface.ColorMatch(0x306030);
            surface.Fill(background);
            canvas.Font.Color = colour;
            canvas.Font.OutlineColor = rim;
            canvas.Pen.Color = colour;
            canvas.TextOut(2, 2, "Ｘ");
            // The line at x = 40 stands clear of the text and shows the pen's colour by itself.
            canvas.MoveTo(40, 5);
            canvas.LineTo(40, 25);
            EXPECT_EQ(surface.GetPixel(40, 10), surface.ColorMatch(colour));
            std::set<std::uint32_t> used;
            for (auto [x, y] : PixelsNot(surface, background)) used.insert(surface.GetPixel(x, y));
            std::set<std::uint32_t> expected{surface.ColorMatch(colour), surface.ColorMatch(rim)};
            // Text or rim may match the same entry as the background, and PixelsNot cannot see
            // such pixels.
            expected.erase(background);
            EXPECT_EQ(used, expected);
        }
    }
}

TEST_F(CanvasTest, TextIsClippedToTheSurfaceAndTheRectangle) {
    TDirectDrawSurface surface(40, 30, 8, &palette);
    TCanvas canvas(surface, fonts);
    canvas.Brush.Style = TBrushStyle::bsClear;
    canvas.Font.Color = 0xFFFFFF;
    canvas.Font.SetSize(20);
    // The first two places straddle the top left and bottom right corners; the others lie wholly
    // outside. 2'147'483'640 is 7 below the largest int, so adding the text's width or height to
    // it would overflow.
    const CanvasPoint places[] = {{-15, -10}, {30, 20},           {-500, 5},         {5, -500},
                                  {5000, 5},  {2'147'483'640, 5}, {5, 2'147'483'640}};
    for (auto [x, y] : places) canvas.TextOut(x, y, "隼隼");
    EXPECT_FALSE(PixelsNot(surface, kBlack).empty());

    surface.Fill(kBlack);
    // At 20 points the text starts at the origin and is larger than the rectangle on every side,
    // so what shows is its clip and not its own extent.
    canvas.TextRect(Rect{10, 10, 20, 20}, 0, 0, "隼隼隼");
    const Box ink = Bounds(PixelsNot(surface, kBlack));
    EXPECT_GE(ink.left, 10);
    EXPECT_GE(ink.top, 10);
    EXPECT_LE(ink.right, 20);
    EXPECT_LE(ink.bottom, 20);
}

// ---- cache ----

TEST(FontCacheTest, RepeatedTextReusesItsMaskAndTheCacheStaysBounded) {
    constexpr std::size_t budget = 64 * 1024;
    FontCache fonts(budget);
    const FontRequest font{"ＭＳ Ｐゴシック", -16, false};
    // Comparing the returned pointers later tells a reused mask from one rendered again with the
    // same content.
    const auto notice = fonts.Render(font, "隼（日本軍）が参加しました");
    std::string chat;
    for (int i = 0; i < 400; ++i) {
        chat += static_cast<char>('a' + i % 26);  // a chat line typed letter by letter
        // The number at the end makes every string new, so each call adds a mask and pushes the
        // cache against its budget.
        fonts.Render(font, chat.substr(0, 60) + std::to_string(i));
        // The notice is drawn every tick, so it stays while the typed lines go.
        EXPECT_EQ(fonts.Render(font, "隼（日本軍）が参加しました"), notice);
        ASSERT_LE(fonts.CachedBytes(), budget);
    }
    // More than 400 different strings were rendered, so a count below 200 shows that old ones were
    // dropped.
    EXPECT_LT(fonts.CachedStrings(), 200u);
    // Face, size and rendering are part of what a mask is kept under.
    const auto a = fonts.Render(font, "a");
    // Each request differs from the first in one field only, so a field left out of the key would
    // return the same mask.
    for (const FontRequest other : {FontRequest{"ＭＳ 明朝", -16, false}, FontRequest{"ＭＳ Ｐゴシック", -20, false},
                                    FontRequest{"ＭＳ Ｐゴシック", -16, true}})
        EXPECT_NE(fonts.Render(other, "a"), a);
}

// ---- pen ----

TEST_F(CanvasTest, DotsAndLines) {
    struct Case {
        int width;
        CanvasPoint from, to;
        PixelSet expected;
    };
    // A line that ends where it starts is a dot as wide as the pen; at width 2 it reaches one
    // pixel left and up, so (5, 5) also covers (4, 4). In the last row y is x / 3 rounded: x = 2
    // gives 0.67 and so 1, x = 5 gives 1.67 and so 2.
    const Case cases[] = {
        {1, {5, 5}, {5, 5}, {{5, 5}}},
        {2, {5, 5}, {5, 5}, {{4, 4}, {5, 4}, {4, 5}, {5, 5}}},
        {2, {0, 0}, {0, 0}, {{0, 0}}},                          // clipped at the corner
        {1, {2, 3}, {6, 3}, {{2, 3}, {3, 3}, {4, 3}, {5, 3}}},  // the end point is left out
        {1, {6, 3}, {6, 0}, {{6, 3}, {6, 2}, {6, 1}}},
        {1, {1, 1}, {4, 4}, {{1, 1}, {2, 2}, {3, 3}}},
        {1, {0, 0}, {6, 2}, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}, {5, 2}}},
    };
    for (const auto& c : cases) {
        TDirectDrawSurface surface(12, 12, 8, &palette);
        TCanvas canvas(surface, fonts);
        canvas.Pen.Color = 0xFF0000;
        canvas.Pen.Width = c.width;
        canvas.MoveTo(c.from.X, c.from.Y);
        canvas.LineTo(c.to.X, c.to.Y);
        EXPECT_EQ(PixelsNot(surface, kBlack), c.expected)
            << c.from.X << "," << c.from.Y << " to " << c.to.X << "," << c.to.Y;
        EXPECT_EQ(surface.GetPixel(c.from.X, c.from.Y), kRed);
        // The pen stands on the end point although that pixel is not drawn, so the next line
        // starts there and draws it.
        EXPECT_EQ(canvas.PenPos().X, c.to.X);
        EXPECT_EQ(canvas.PenPos().Y, c.to.Y);
    }
}

TEST_F(CanvasTest, FiguresFromFarAwayDrawTheirVisiblePart) {
    TDirectDrawSurface surface(64, 48, 16);
    TCanvas canvas(surface, fonts);
    canvas.Pen.Color = 0xFFFFFF;
    // The ends are 4'000'000'000 apart, more than a 32-bit int holds, so the length cannot be
    // computed in int.
    canvas.MoveTo(-2'000'000'000, 7);
    canvas.LineTo(2'000'000'000, 7);
    canvas.MoveTo(30, 2'000'000'000);
    canvas.LineTo(30, -2'000'000'000);
    const PixelSet drawn = PixelsNot(surface, 0);
    // One full row and one full column; the pixel where they cross, (30, 7), is counted once.
    EXPECT_EQ(drawn.size(), 64u + 48u - 1u);
    for (int x = 0; x < 64; ++x) EXPECT_TRUE(drawn.count({x, 7})) << x;
    for (int y = 0; y < 48; ++y) EXPECT_TRUE(drawn.count({30, y})) << y;

    canvas.Brush.Style = TBrushStyle::bsClear;
    // The curve runs far outside and the brush is clear, so this call must leave no pixel.
    canvas.Ellipse(-2'000'000'000, -2'000'000'000, 2'000'000'000, 2'000'000'000);  // encloses the surface
    canvas.Ellipse(-2'000'000'000, 20, 2'000'000'000, 21);                         // one row across it
    const PixelSet after = PixelsNot(surface, 0);
    // Only the second ellipse adds pixels: the 64 of row 20, less the one the column at x = 30 had
    // already drawn.
    EXPECT_EQ(after.size(), drawn.size() + 64u - 1u);
    for (int x = 0; x < 64; ++x) EXPECT_TRUE(after.count({x, 20})) << x;
}

TEST_F(CanvasTest, EllipseFillsItsBoxWithRightAndBottomExclusive) {
    // Even and odd sides, and thin boxes of two pixels and of one, where the curve has little or
    // no inside.
    const Box boxes[] = {{10, 320, 160, 470}, {3, 4, 10, 9}, {2, 2, 4, 40}, {1, 5, 60, 7}, {20, 20, 21, 21}};
    for (const Box& box : boxes) {
        for (auto style : {TBrushStyle::bsClear, TBrushStyle::bsSolid}) {
            TDirectDrawSurface surface(200, 480, 8, &palette);
            TCanvas canvas(surface, fonts);
            canvas.Pen.Color = 0x00FFFF;
            canvas.Brush.Style = style;
            canvas.Brush.Color = 0xFF0000;
            canvas.Ellipse(box.left, box.top, box.right, box.bottom);
            // Pen and brush have different colours, so the outline can be told from the filling by
            // its index.
            PixelSet outline, everything = PixelsNot(surface, kBlack);
            for (auto p : everything)
                if (surface.GetPixel(p.first, p.second) == kAqua) outline.insert(p);
            const Box b = Bounds(everything);
            EXPECT_EQ(b.left, box.left);
            EXPECT_EQ(b.top, box.top);
            EXPECT_EQ(b.right, box.right);
            EXPECT_EQ(b.bottom, box.bottom);
            // Gaps in the curve would show here; a step across a corner counts as joined.
            EXPECT_TRUE(EightConnected(outline)) << box.left << "," << box.top;
            for (auto [x, y] : everything) {
                // With right exclusive, the mirror of x is left + right - 1 - x: in the box from 3
                // to 10, column 3 pairs with column 9.
                EXPECT_TRUE(everything.count({box.left + box.right - 1 - x, y})) << "mirror of " << x << "," << y;
                EXPECT_TRUE(everything.count({x, box.top + box.bottom - 1 - y})) << "mirror of " << x << "," << y;
            }
            // The corners of the box stay outside; the centre is inside.
            if (box.right - box.left > 2 && box.bottom - box.top > 2) {
                EXPECT_EQ(surface.GetPixel(box.left, box.top), kBlack);
                const int cx = (box.left + box.right) / 2, cy = (box.top + box.bottom) / 2;
                // With a clear brush the middle keeps the black the surface began with.
                EXPECT_EQ(surface.GetPixel(cx, cy), style == TBrushStyle::bsSolid ? kRed : kBlack);
            }
        }
    }
}

TEST_F(CanvasTest, PolygonClosesItsOutlinePolylineLeavesItOpen) {
    // A square with sides of 90. Each side leaves out its end point and the next side draws it, so
    // the closed outline has 4 × 90 = 360 pixels and the open one 3 × 90 = 270.
    const std::vector<CanvasPoint> frame{{95, 15}, {185, 15}, {185, 105}, {95, 105}};
    for (bool closed : {true, false}) {
        TDirectDrawSurface surface(200, 120, 8, &palette);
        TCanvas canvas(surface, fonts);
        canvas.Pen.Color = 0x00FFFF;
        canvas.Brush.Style = TBrushStyle::bsClear;
        if (closed)
            canvas.Polygon(frame);
        else
            canvas.Polyline(frame);
        const PixelSet drawn = PixelsNot(surface, kBlack);
        EXPECT_EQ(drawn.size(), closed ? 360u : 270u);
        EXPECT_EQ(drawn.count({95, 105}), closed ? 1u : 0u) << "the open path leaves out its last point";
        for (auto p : {CanvasPoint{95, 15}, CanvasPoint{185, 15}, CanvasPoint{185, 105}})
            EXPECT_TRUE(drawn.count({p.X, p.Y}));
        // Halfway up the left side, which only the closing line draws.
        EXPECT_EQ(drawn.count({95, 60}), closed ? 1u : 0u);
        EXPECT_EQ(surface.GetPixel(140, 60), kBlack);
    }
    TDirectDrawSurface surface(200, 120, 8, &palette);
    TCanvas canvas(surface, fonts);
    canvas.Pen.Color = 0x00FFFF;
    // The brush gets a colour but no style here, and the polygon must come out filled.
    canvas.Brush.Color = 0xFF0000;
    canvas.Polygon(frame);
    EXPECT_EQ(surface.GetPixel(140, 60), kRed);
    // The outline stays visible on top of the filling.
    EXPECT_EQ(surface.GetPixel(95, 60), kAqua);
}

}  // namespace
}  // namespace kv
