/*
 * Game state is set up by hand, the display is drawn once on a black screen, and single pixels or
 * counts of lit pixels are read back. Drawing also changes state that the tests check: the item
 * count, the edge warning flag and the clearing of an old notice. The usual order is to place
 * sprites, call DrawOnBlack, then read with DrawnAt, comparing against Nearest. The rounding of
 * percentages and the edge rule are plain functions, tested from tables without a form.
 */
#include "app/hud.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "app/main_form.h"
#include "support/main_form_fixture.h"
#include "world/item.h"
#include "world/milunit.h"

namespace kv {
namespace {

// Each test gets a new form, but the cases looped over inside one test share it, so they must
// reset or remove what they change.
class Hud : public ::testing::Test {
protected:
    TMainForm& Form() { return machine_.Form(); }

    // The player's unit, set up by its first move, at (4000, 4000) heading along +x.
    TMilunit& GivePlayerUnit() {
        TMainForm& form = Form();
        auto* unit = new TMilunit(form.SpriteEngine);
        unit->TypeId = 1;
        // The first move creates what the unit lacks when new, such as GunPos, and needs TypeId
        // beforehand. Position, angle and the rest are set afterwards so that the move cannot
        // alter them.
        unit->OnMove(20);
        Place(*unit, 4000, 4000);
        unit->Angle = 0;
        unit->Side = asAllied;
        unit->HitPoints = 100;
        unit->LifeState = 0;
        form.PlayerUnit = unit;
        form.HasPlayerUnit = true;
        return *unit;
    }

    // Position and centre are set to the same point, so a distance comes out the same whichever of
    // the two it is measured from.
    static void Place(TMilunit& unit, std::int32_t x, std::int32_t y) {
        unit.PosX = x;
        unit.PosY = y;
        unit.CentreX = x;
        unit.CentreY = y;
    }

    TItem& AddItem(std::int32_t x, std::int32_t y) {
        auto* item = new TItem(Form().SpriteEngine);
        item->PosX = x;
        item->PosY = y;
        item->CentreX = x;
        item->CentreY = y;
        return *item;
    }

    // The colour at (x, y) after a fresh black screen and one display.
    std::uint32_t DrawnAt(int x, int y) {
        // This reads the screen as it stands and draws nothing; DrawOnBlack has to come first. The
        // pixel is turned back into RGB so that it can be compared with Nearest.
        TDirectDrawSurface& screen = Form().DXDraw.Surface();
        return screen.PixelToRgb(screen.GetPixel(x, y));
    }

    void DrawOnBlack() {
        // Without the fill, marks from an earlier display would remain and pass for new ones.
        Form().DXDraw.Surface().Fill(Form().DXDraw.Surface().ColorMatch(0));
        Form().MoveCount = 20;
        Form().DrawHud();
    }

    // A screen of few colours may not hold the exact RGB asked for. Passing the expected colour
    // through the same match gives the value a drawn pixel can really have.
    std::uint32_t Nearest(std::uint32_t rgb) {
        TDirectDrawSurface& screen = Form().DXDraw.Surface();
        return screen.PixelToRgb(screen.ColorMatch(rgb));
    }

    test::MainFormFixture machine_;
};

// 0.125 is 12.5 per cent and goes down to the even 12, while 0.375 is 37.5 and goes up to the even
// 38. 0.126 is no half and rounds to 13 as usual.
TEST(HudPercent, RoundsHalvesToEven) {
    const struct {
        long double fraction;
        std::int32_t percent;
    } cases[] = {
        {2500 / 5000.0L, 50}, {0.125L, 12}, {0.375L, 38}, {0.0L, 0}, {1.0L, 100}, {0.126L, 13},
    };
    for (const auto& c : cases) EXPECT_EQ(HudPercent(c.fraction), c.percent) << static_cast<double>(c.fraction);
}

TEST_F(Hud, ItemsAreCountedOnlyWhileTheUnitDisplayIsDrawn) {
    // The distances differ widely on purpose: an item far outside the radar's reach still counts.
    AddItem(100, 100);
    AddItem(8000, 8000);
    AddItem(4100, 4000);
    TMainForm& form = Form();
    ASSERT_FALSE(form.HasPlayerUnit);
    DrawOnBlack();
    EXPECT_EQ(form.ItemCount, 0) << "no unit yet";

    TMilunit& unit = GivePlayerUnit();
    const struct {
        const char* what;
        bool mapMode;
        std::int32_t lifeState;
        int count;
    } cases[] = {
        {"world view", false, 0, 3},
        {"map mode", true, 0, 3},
        {"unit destroyed", false, -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        form.MapModeOn = c.mapMode;
        unit.LifeState = c.lifeState;
        // A stale 99 proves that each display writes the count anew, also when it has to become 0
        // for a destroyed unit.
        form.ItemCount = 99;
        DrawOnBlack();
        EXPECT_EQ(form.ItemCount, c.count);
    }
}

TEST_F(Hud, AUnitNotYetSetUpShowsNoRoundsInsteadOfFailing) {
    TMainForm& form = Form();
    auto* unit = new TMilunit(form.SpriteEngine);
    // No OnMove has run, so there is no gun data to read rounds from. The item count of 1 below
    // shows that the unit's display was drawn and not skipped.
    ASSERT_EQ(unit->GunPos, nullptr);
    form.PlayerUnit = unit;
    form.HasPlayerUnit = true;
    AddItem(4000, 4000);
    DrawOnBlack();
    EXPECT_EQ(form.ItemCount, 1);
}

TEST_F(Hud, ANoticeIsClearedOnThe502ndTickAfterItWasPosted) {
    // The pass without a unit comes first, as the form is shared and the unit stays once given.
    // Text and age are set again for the second pass.
    for (const bool withUnit : {false, true}) {
        SCOPED_TRACE(withUnit ? "with a unit" : "without a unit");
        TMainForm& form = Form();
        if (withUnit) GivePlayerUnit();
        form.Notice.NoticeText = "notice";
        form.Notice.NoticeAge = 0;
        int clearedOn = 0;
        // One display is one tick of the notice's age. The loop runs past 502 so that a late
        // clearing shows its tick, and 0 means it was not cleared at all.
        for (int tick = 1; tick <= 600 && clearedOn == 0; ++tick) {
            DrawOnBlack();
            if (form.Notice.NoticeText.empty()) clearedOn = tick;
        }
        EXPECT_EQ(clearedOn, 502);
    }
}

// Typing shows at once, before the first key: the line has its prompt.
TEST_F(Hud, TheChatLineBeingTypedShowsWithItsPrompt) {
    // Counts the pixels that are not black in a box around the chat line, which avoids tying the
    // test to the shapes of the letters.
    const auto litInChatRow = [this] {
        int lit = 0;
        for (int y = 428; y < 450; ++y)
            for (int x = 200; x < 440; ++x) lit += DrawnAt(x, y) != Nearest(0);
        return lit;
    };
    TMainForm& form = Form();
    DrawOnBlack();
    EXPECT_EQ(litInChatRow(), 0) << "nothing shows while nobody types";
    form.Chat.ChatTyping = true;
    DrawOnBlack();
    // The text is still empty here, so these pixels are the prompt alone; the typed word must then
    // light more than that.
    const int prompt = litInChatRow();
    EXPECT_GT(prompt, 0);
    form.Chat.ChatText = "HELLO";
    DrawOnBlack();
    EXPECT_GT(litInChatRow(), prompt);
}

// The field's limits lie at -300 and 9300, and the distance must be under 600: x = 299 is 599 from
// the west limit and warns, x = 300 is 600 and does not. Angles run from 0 east through 90 south
// and 180 west to 270 north. Moving exactly along a limit is not heading for it, so 90 is quiet at
// the west edge and 91 warns. In a corner, heading for one of the two near limits is enough.
TEST(EdgeWarning, WarnsWithin600OfALimitTheUnitHeadsFor) {
    const struct {
        std::int32_t x, y, angle;
        bool warned;
    } cases[] = {
        {4000, 4000, 180, false},  // the middle of the field
        {299, 4000, 180, true},    // 599 from the west limit, heading west
        {300, 4000, 180, false},   // 600 from it
        {299, 4000, 0, false},     // heading away, east
        {299, 4000, 90, false},    // along the limit, south
        {299, 4000, 91, true},     // a little west of south
        {299, 4000, 269, true},   {299, 4000, 270, false},
        {8701, 4000, 0, true},  // 599 from the east limit (9300 is outside)
        {8700, 4000, 0, false},   {8701, 4000, 359, true},
        {4000, 299, 270, true},                             // north
        {4000, 299, 180, false},  {4000, 8701, 90, true},   // south
        {4000, 8701, 0, false},   {-500, 4000, 180, true},  // already outside
        {299, 299, 45, false},                              // in the north-west corner, heading south-east
        {299, 299, 200, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HeadsForTheLimit(c.x, c.y, c.angle), c.warned) << c.x << "," << c.y << " heading " << c.angle;
}

TEST_F(Hud, HeadingOutNearTheLimitShowsARedWarningAndTheLimitOnTheRadar) {
    TMainForm& form = Form();
    TMilunit& unit = GivePlayerUnit();
    const std::uint32_t red = Nearest(0xFF0000);
    // Counting the pixels that are exactly red in the warning's 16 rows tells whether the text is
    // there without comparing its letters.
    const auto redInWarningRow = [&] {
        int count = 0;
        for (int y = EdgeWarningRow; y < EdgeWarningRow + 16; ++y)
            for (int x = 160; x < 480; ++x) count += DrawnAt(x, y) == red;
        return count;
    };

    // Heading west from mid-field: the direction alone must not warn.
    Place(unit, 4000, 4000);
    unit.Angle = 180;
    DrawOnBlack();
    EXPECT_FALSE(form.EdgeWarning);
    EXPECT_EQ(redInWarningRow(), 0);

    // 400 from the west limit: the limit runs through the radar 400 ÷ 26 = 15 left of its centre.
    Place(unit, 100, 4000);
    DrawOnBlack();
    EXPECT_TRUE(form.EdgeWarning);
    EXPECT_GT(redInWarningRow(), 40);
    // Points 40 above and below the centre show that the limit is an upright line and not a dot;
    // the next column to the right must be black.
    EXPECT_EQ(DrawnAt(85 - 15, 395 - 40), red);
    EXPECT_EQ(DrawnAt(85 - 15, 395 + 40), red);
    EXPECT_EQ(DrawnAt(85 - 14, 395 - 40), Nearest(0x000000));
    EXPECT_EQ(DrawnAt(85, 395), Nearest(0x00FF00)) << "the unit's own dot stays over the limit's line";

    // Turned away: no warning, but the limit stays on the radar.
    unit.Angle = 0;
    DrawOnBlack();
    EXPECT_FALSE(form.EdgeWarning);
    EXPECT_EQ(redInWarningRow(), 0);
    EXPECT_EQ(DrawnAt(85 - 15, 395 - 40), red);

    // The north limit, 1000 above: a line across the radar 38 above its centre.
    Place(unit, 4000, 700);
    unit.Angle = 270;
    DrawOnBlack();
    EXPECT_FALSE(form.EdgeWarning);
    EXPECT_EQ(DrawnAt(85 + 30, 395 - 38), red);
    Place(unit, 4000, 250);
    DrawOnBlack();
    EXPECT_TRUE(form.EdgeWarning);
}

// The radar is centred on (85, 395) at 26 world units to a pixel, fractions dropped: 900 behind is
// 34 pixels, so x = 51. The overview puts 100 units in a pixel from (95, 15), so (3100, 4000)
// lands on (126, 55). Behind the player the radar shows 900 but not 1500; ahead, 1500 shows within
// a cone. At about 1490, an offset of (1100, 1000) is 42 degrees off the heading and shows, while
// (1000, 1100) is 48 degrees off and does not.
TEST_F(Hud, RadarAndOverviewMarkOnlyWhatTheRulesShow) {
    constexpr std::uint32_t kNothing = 0x000000;
    const struct {
        const char* what;
        bool item;
        ArmySide side;
        std::int32_t x, y;  // world position of the other sprite; the player is at (4000, 4000)
        bool mapMode;
        int dotX, dotY;
        std::uint32_t colour;
    } cases[] = {
        {"enemy 1500 behind", false, asJapanese, 2500, 4000, false, 28, 395, kNothing},
        {"friend 1500 behind", false, asAllied, 2500, 4000, false, 28, 395, kNothing},
        {"enemy 900 behind", false, asJapanese, 3100, 4000, false, 51, 395, 0xFF0000},
        {"friend 900 behind", false, asAllied, 3100, 4000, false, 51, 395, 0x00FF00},
        {"enemy 1500 ahead", false, asJapanese, 5500, 4000, false, 142, 395, 0xFF0000},
        {"enemy 1490 ahead within the cone", false, asJapanese, 5100, 5000, false, 127, 433, 0xFF0000},
        {"enemy 1490 just outside the cone", false, asJapanese, 5000, 5100, false, 123, 437, kNothing},
        {"friend 2100 ahead", false, asAllied, 6100, 4000, false, 165, 395, kNothing},
        {"item 900 behind", true, asAllied, 3100, 4000, false, 51, 395, 0xFFFFFF},
        {"item 1500 behind", true, asAllied, 2500, 4000, false, 28, 395, kNothing},
        {"friend on the overview", false, asAllied, 3100, 4000, true, 126, 55, 0x00FF00},
        {"enemy left off the overview", false, asJapanese, 3100, 4000, true, 126, 55, kNothing},
        {"item on the overview", true, asAllied, 3100, 4000, true, 126, 55, 0xFFFFFF},
        {"no radar in map mode", false, asAllied, 3100, 4000, true, 51, 395, kNothing},
    };
    TMainForm& form = Form();
    GivePlayerUnit();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TSprite* other = nullptr;
        if (c.item) {
            other = &AddItem(c.x, c.y);
        } else {
            auto* unit = new TMilunit(form.SpriteEngine);
            Place(*unit, c.x, c.y);
            unit->Side = c.side;
            other = unit;
        }
        form.MapModeOn = c.mapMode;
        DrawOnBlack();
        EXPECT_EQ(DrawnAt(c.dotX, c.dotY), Nearest(c.colour));
        // Kill and Dead together take the sprite out before the next case. Several cases share a
        // pixel, such as the enemy and the friend 900 behind, and a leftover could decide the
        // wrong one.
        other->Kill();
        form.SpriteEngine.Dead();
    }

    // The last case leaves map mode on, so it is switched off before the radar's centre is read.
    form.MapModeOn = false;
    DrawOnBlack();
    EXPECT_EQ(DrawnAt(85, 395), Nearest(0x00FF00)) << "the player's own unit sits on the radar's centre";
    form.MapModeOn = true;
    DrawOnBlack();
    EXPECT_EQ(DrawnAt(135, 55), Nearest(0x00FFFF)) << "the player's own unit on the overview";
    EXPECT_EQ(DrawnAt(85, 395), Nearest(kNothing)) << "no radar centre in map mode";
}

}  // namespace
}  // namespace kv
