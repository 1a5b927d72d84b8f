// The image list: lookup by name, pattern grids, copies, and the one shared palette
// that lets every picture be drawn on an 8-bit screen.
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/image_list.h"
#include "support/png_fixture.h"

namespace kv {
namespace {

using test::MakeImage;

std::uint32_t Solid(std::uint32_t c) { return c; }

TDXImageList ThreeImages() {
    TDXImageList images;
    images.LoadFromRecords({
        MakeImage(
            "Explosion", 40, 20, [](int x, int) { return x < 20 ? 0xFF8000u : 0xFFFF00u; }, 10, 10),
        MakeImage("item_hp", 8, 8, [](int, int) { return Solid(0x00FF00); }),
        MakeImage(
            "cross", 9, 9, [](int x, int y) { return x == 4 || y == 4 ? 0xFFFFFFu : 0xFF00FFu; }, 0, 0, true, 0xFF00FF),
    });
    return images;
}

TEST(ImageList, FindsNamesWithoutRegardToCaseAndNamesTheMissingOne) {
    TDXImageList images = ThreeImages();
    EXPECT_EQ(&images.Find("explosion"), &images.Item(0));
    EXPECT_EQ(&images.Find("ITEM_HP"), &images.Item(1));
    EXPECT_EQ(images.IndexOf("Cross"), 2);
    EXPECT_EQ(images.IndexOf("crosss"), -1);
    try {
        images.Find("hayabusa");
        FAIL() << "an unknown name must throw";
    } catch (const ImageListError& e) {
        EXPECT_NE(std::string(e.what()).find("hayabusa"), std::string::npos);
    }
}

// The list's answer by walking it, as the lookup is defined: the first name that
// matches without regard to case.
int PlainIndexOf(const TDXImageList& images, std::string_view name) {
    for (int i = 0; i < images.Count(); ++i) {
        const std::string& have = images.Item(i).Name();
        if (have.size() != name.size()) continue;
        bool same = true;
        for (std::size_t k = 0; k < have.size(); ++k)
            same = same && std::tolower(static_cast<unsigned char>(have[k])) ==
                               std::tolower(static_cast<unsigned char>(name[k]));
        if (same) return i;
    }
    return -1;
}

TEST(ImageList, LookupsAgreeWithTheListAsItIsNowThroughCopiesMovesAndReloads) {
    const std::vector<std::string> names = {"explosion", "EXPLOSION", "item_hp", "cross",    "Cross_JIB",
                                            "cross_jib", "smoke",     "",        "Explosio", "Explosionx"};
    auto expectAgrees = [&](const TDXImageList& images, const char* when) {
        // Each name twice: the second answer may be a kept one.
        for (int round = 0; round < 2; ++round)
            for (const std::string& name : names)
                EXPECT_EQ(images.IndexOf(name), PlainIndexOf(images, name)) << when << ": " << name;
    };
    std::optional<TDXImageList> images(ThreeImages());
    expectAgrees(*images, "loaded");
    images->AppendCopy(images->Item(2), "Cross_JIB", 3, 3, true);
    expectAgrees(*images, "a copy added");
    images->AppendCopy(images->Item(0), "CROSS", 5, 5, true);  // a second "cross": the first still wins
    expectAgrees(*images, "a second of a name");

    TDXImageList moved(std::move(*images));
    expectAgrees(moved, "moved to");
    expectAgrees(*images, "moved from");
    *images = std::move(moved);
    expectAgrees(*images, "moved back");
    expectAgrees(moved, "moved back from");

    images->LoadFromRecords({MakeImage("smoke", 4, 4, [](int, int) { return Solid(0x808080); })});
    expectAgrees(*images, "loaded again");

    // A list made where the last one was gets no answers of the last one's.
    images.reset();
    images.emplace();
    expectAgrees(*images, "a new empty list");
    images->LoadFromRecords({MakeImage("Cross", 4, 4, [](int, int) { return Solid(0x808080); }),
                             MakeImage("explosion", 4, 4, [](int, int) { return Solid(0x808080); })});
    expectAgrees(*images, "the new list loaded");
}

TEST(ImageList, PatternsRunLeftToRightThenDown) {
    TDXImageList images = ThreeImages();
    const auto& explosion = images.Find("Explosion");
    EXPECT_TRUE(explosion.HasPatternSize());
    EXPECT_EQ(explosion.PatternCount(), 8);
    struct {
        int index, left, top;
    } cases[] = {{0, 0, 0}, {3, 30, 0}, {4, 0, 10}, {7, 30, 10}};
    for (const auto& c : cases) {
        const Rect r = explosion.PatternRect(c.index);
        EXPECT_EQ(r.Left, c.left) << c.index;
        EXPECT_EQ(r.Top, c.top) << c.index;
        EXPECT_EQ(r.Width(), 10);
        EXPECT_EQ(r.Height(), 10);
    }
    // Without a pattern size the whole picture is the one pattern.
    const auto& item = images.Find("item_hp");
    EXPECT_FALSE(item.HasPatternSize());
    EXPECT_EQ(item.PatternWidth(), 8);
    EXPECT_EQ(item.PatternHeight(), 8);
    EXPECT_EQ(item.PatternCount(), 1);
}

TEST(ImageList, AppendedCopyKeepsPictureAndTransparencyWithItsOwnPatterns) {
    TDXImageList images = ThreeImages();
    auto& copy = images.AppendCopy(images.Find("cross"), "cross_JIB", 9 / 3, 9 / 3, false);
    EXPECT_EQ(images.Count(), 4);
    EXPECT_EQ(&images.Item(3), &copy);
    EXPECT_EQ(copy.PatternCount(), 9);
    EXPECT_TRUE(copy.Transparent());
    EXPECT_EQ(copy.TransparentColor(), 0xFF00FFu);
    EXPECT_FALSE(copy.SystemMemory());
    const Palette& palette = images.BuildSharedPalette();
    images.Restore(8, &palette);
    TDirectDrawSurface screen(3, 3, 8, &palette);
    copy.Draw(screen, 0, 0, 4);  // the middle tile of the cross
    EXPECT_EQ(screen.PixelToRgb(screen.GetPixel(1, 1)), 0xFFFFFFu);
    EXPECT_EQ(screen.GetPixel(0, 0), 0u);  // see-through
}

TEST(ImageList, SharedPaletteStartsWithBlackAndHoldsEveryColourExactly) {
    TDXImageList images = ThreeImages();
    const Palette& palette = images.BuildSharedPalette();
    EXPECT_EQ(palette[0].peRed + palette[0].peGreen + palette[0].peBlue, 0);
    std::set<std::uint32_t> colours;
    for (const auto& e : palette) colours.insert(RgbColor(e.peRed, e.peGreen, e.peBlue));
    for (std::uint32_t c : {0xFF8000u, 0xFFFF00u, 0x00FF00u, 0xFFFFFFu, 0xFF00FFu}) EXPECT_TRUE(colours.count(c)) << c;

    images.Restore(8, &palette);
    TDirectDrawSurface screen(40, 20, 8, &palette);
    images.Find("Explosion").Draw(screen, 0, 0, 2);
    EXPECT_EQ(screen.PixelToRgb(screen.GetPixel(5, 5)), 0xFFFF00u);
}

TEST(ImageList, TooManyColoursAreQuantisedWithoutMakingVisiblePixelsSeeThrough) {
    // 64 x 64 distinct colours, far more than a palette holds, plus a keyed picture whose
    // visible colour is a near neighbour of its key.
    TDXImageList images;
    images.LoadFromRecords({
        MakeImage("rainbow", 64, 64, [](int x, int y) { return RgbColor(x * 4, y * 4, 128); }),
        MakeImage(
            "keyed", 4, 4, [](int x, int) { return x < 2 ? 0xFF00FFu : 0xFE00FEu; }, 0, 0, true, 0xFF00FF),
    });
    const Palette& palette = images.BuildSharedPalette();
    EXPECT_EQ(RgbColor(palette[0].peRed, palette[0].peGreen, palette[0].peBlue), 0u);
    images.Restore(8, &palette);
    TDirectDrawSurface screen(64, 64, 8, &palette);
    images.Find("keyed").Draw(screen, 0, 0, 0);
    EXPECT_EQ(screen.GetPixel(0, 0), 0u);
    const std::uint32_t shown = screen.PixelToRgb(screen.GetPixel(3, 0));
    EXPECT_NE(shown, 0xFF00FFu);
    EXPECT_NE(screen.GetPixel(3, 0), 0u);

    // The rainbow comes out close to itself.
    images.Find("rainbow").Draw(screen, 0, 0, 0);
    const std::uint32_t c = screen.PixelToRgb(screen.GetPixel(40, 20));
    EXPECT_NEAR(static_cast<int>(c >> 16), 160, 24);
    EXPECT_NEAR(static_cast<int>((c >> 8) & 0xFF), 80, 24);
}

TEST(ImageList, SixteenBitPicturesKeepTheirKeyApartFromVisibleColours) {
    // 0xFF00FE is visible yet lands on the same RGB565 value as the 0xFF00FF key.
    TDXImageList images;
    images.LoadFromRecords({MakeImage(
        "keyed", 2, 1, [](int x, int) { return x == 0 ? 0xFF00FFu : 0xFF00FEu; }, 0, 0, true, 0xFF00FF)});
    images.Restore(16, nullptr);
    TDirectDrawSurface screen(2, 1, 16);
    images.Find("keyed").Draw(screen, 0, 0, 0);
    EXPECT_EQ(screen.GetPixel(0, 0), 0u);
    EXPECT_NE(screen.GetPixel(1, 0), 0u);
}

TEST(ImageList, UnreadablePictureIsAnErrorNamingIt) {
    ImageRecord broken;
    broken.name = "bomb";
    broken.png = {0x89, 'P', 'N', 'G', 1, 2, 3};
    TDXImageList images;
    try {
        images.LoadFromRecords({broken});
        FAIL() << "a broken picture must throw";
    } catch (const ImageListError& e) {
        EXPECT_NE(std::string(e.what()).find("bomb"), std::string::npos);
    }
}

// A picture's header is judged before the picture is decoded: a claim beyond the limits
// is refused with its name and size, one within them goes on to the decoder (which here
// finds the header's checksum wrong, as the claim was made up after it), and the list's
// pictures together are held to a total.
TEST(ImageList, PictureSizesAreJudgedByTheirHeadersBeforeDecoding) {
    auto claiming = [](const char* name, std::uint32_t width, std::uint32_t height) {
        return ImageRecord{name, 0, 0, false, 0, test::PngClaiming(width, height, false)};
    };
    const ImageRecord small = MakeImage("item_hp", 8, 8, [](int, int) { return 0x00FF00u; });
    struct Case {
        const char* what;
        std::vector<ImageRecord> records;
        const char* expected;  // in the message
    } cases[] = {
        {"a side at the limit is decoded", {claiming("aim", 16384, 2)}, "\"aim\" cannot be read"},
        {"a side over it is refused", {claiming("aim", 16385, 2)}, "\"aim\" claims 16385 x 2 pixels"},
        {"a height over it is refused", {claiming("bomb", 2, 16385)}, "\"bomb\" claims 2 x 16385 pixels"},
        {"the pixels at the limit are decoded", {claiming("MAP", 16384, 2048)}, "\"MAP\" cannot be read"},
        {"the pixels over it are refused", {claiming("MAP", 16384, 2049)}, "\"MAP\" claims 16384 x 2049 pixels"},
        {"the largest claim a header can make",
         {small, claiming("MAP", 0xFFFFFFFFu, 0xFFFFFFFFu)},
         "\"MAP\" claims 4294967295 x 4294967295 pixels"},
        {"pictures together over the total",
         {claiming("MAP", 8192, 4096), claiming("MAP_small", 8192, 4096), claiming("Smoke", 1, 1)},
         "\"Smoke\" (1 x 1) takes the pictures past 67108864 pixels"},
        {"a picture without a header",
         {ImageRecord{"cross", 0, 0, false, 0, std::vector<std::uint8_t>(small.png.begin(), small.png.begin() + 20)}},
         "\"cross\" has no PNG picture header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TDXImageList images = ThreeImages();
        try {
            images.LoadFromRecords(c.records);
            ADD_FAILURE() << "loaded";
        } catch (const ImageListError& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
        }
        EXPECT_EQ(images.Count(), 3) << "a refused list leaves the old pictures";
    }
}

}  // namespace
}  // namespace kv
