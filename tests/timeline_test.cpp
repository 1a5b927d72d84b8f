// The caption timeline and its text sprite: when entries fire, where a caption stands
// and when it is gone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/main_form.h"
#include "app/timeline.h"
#include "support/main_form_fixture.h"

namespace kv {
namespace {

// Holds multi-byte characters, so its width has to come from the canvas and not from the number of
// bytes.
const std::string kClosingCaption = "Thank you!(今後もっと改善します)";

// Gives null when the sprite at that index is of another class, which is how a test tells a
// caption from a plain sprite. The callers check Count() first, so the index is one the engine
// holds.
TMojiSprite* MojiAt(TSpriteEngine& engine, int index) { return dynamic_cast<TMojiSprite*>(&engine.Item(index)); }

// gtest builds a new fixture for each test, so the form, its engines and its timeline carry
// nothing over from one test to the next.
class Timeline : public ::testing::Test {
protected:
    TMainForm& Form() { return machine_.Form(); }

private:
    test::MainFormFixture machine_;
};

TEST_F(Timeline, TheClosingCaptionAppearsOnTheSecondEndSceneTick) {
    TMainForm& form = Form();
    form.FrameCount = 57;  // left over from play; the end scene starts its own count
    form.StartScene(gsPlayEnd);
    // The first tick adds nothing and the second adds the caption, so the 57 left in FrameCount
    // must not carry into the scene's own count.
    form.DXTimerTimer();
    EXPECT_EQ(form.SpriteEngine_fixed.Count(), 0);
    form.DXTimerTimer();
    ASSERT_EQ(form.SpriteEngine_fixed.Count(), 1);
    const TMojiSprite* caption = MojiAt(form.SpriteEngine_fixed, 0);
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->Caption, kClosingCaption);
    EXPECT_EQ(caption->CaptionStyle, -1);
    EXPECT_EQ(caption->PosY, 100);
    EXPECT_EQ(caption->DrawZ(), 500);
    // It is narrow enough to stay for the rest of the scene.
    for (int i = 0; i < 20; ++i) form.DXTimerTimer();
    // Still one sprite after 20 more ticks: the caption was neither removed nor added a second
    // time.
    EXPECT_EQ(form.SpriteEngine_fixed.Count(), 1);
}

TEST_F(Timeline, EntriesFireOnePerTickAtTheirTimeWithDelaysCountedFromThePreviousEntry) {
    TMainForm& form = Form();
    form.ResetTimeline(0);
    const SpriteClass plain = [](TSpriteEngine& engine) { return new TSprite(engine); };
    form.AddTimelineEntry(3, MakeMojiSprite, 10, 20, "first", -1);
    form.AddTimelineEntry(0, plain, 30, 40, "", 0);  // due with the first
    form.AddTimelineEntry(2, MakeMojiSprite, 50, 60, "third", 7);
    // Delays add up from the reset's 0: the entries are due at 3, 3 + 0 = 3 and 3 + 2 = 5, and the
    // end is the last of these sums.
    EXPECT_EQ(form.TimelineEnd, 5);

    std::vector<int> firedAt;
    // The form's own FrameCount is the loop counter, because StepTimeline compares the due times
    // with it.
    for (form.FrameCount = 0; form.FrameCount <= 8; ++form.FrameCount) {
        const int before = form.SpriteEngine_fixed.Count();
        form.StepTimeline();
        ASSERT_LE(form.SpriteEngine_fixed.Count(), before + 1) << "at FrameCount " << form.FrameCount;
        if (form.SpriteEngine_fixed.Count() > before) firedAt.push_back(form.FrameCount);
    }
    // The second entry is due at 3 as well, but a step fires one entry at most, so it waits until
    // 4. The third is still on time at 5, as its delay counts from the due time and not from the
    // late firing.
    EXPECT_EQ(firedAt, (std::vector<int>{3, 4, 5}));
    EXPECT_EQ(form.TimelineIndex, 3);

    TSpriteEngine& fixed = form.SpriteEngine_fixed;
    ASSERT_EQ(fixed.Count(), 3);
    // A null here shows that the entry's own factory made the sprite: the plain one builds no
    // caption.
    EXPECT_EQ(MojiAt(fixed, 1), nullptr);
    EXPECT_EQ(fixed.Item(1).PosX, 30);
    EXPECT_EQ(fixed.Item(1).PosY, 40);
    const TMojiSprite* third = MojiAt(fixed, 2);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->Caption, "third");
    EXPECT_EQ(third->CaptionStyle, 7);
    EXPECT_EQ(third->PosX, 50);
    EXPECT_EQ(third->PosY, 60);

    form.ResetTimeline(0);
    EXPECT_TRUE(form.Timeline.empty());
    EXPECT_EQ(form.TimelineEnd, 0);
}

TEST_F(Timeline, AnIndexOutsideTheListFiresNothing) {
    TMainForm& form = Form();
    form.FrameCount = 100;
    // The list is empty after the reset, so 0 is outside it just as -1, 1 and 5 are. FrameCount
    // stands at 100, so it is the index and not the time that holds the entries back.
    for (const int index : {-1, 0, 1, 5}) {
        form.ResetTimeline(0);
        form.TimelineIndex = index;
        form.StepTimeline();
        EXPECT_EQ(form.SpriteEngine_fixed.Count(), 0) << index;
        EXPECT_EQ(form.TimelineIndex, index);
    }
    // A reset leaves the index to the scene: one already past the new list's end stays there.
    form.TimelineIndex = 1;
    form.ResetTimeline(-888);
    EXPECT_EQ(form.TimelineIndex, 1);
    form.StepTimeline();
    EXPECT_EQ(form.SpriteEngine_fixed.Count(), 0);
}

// The limits themselves still count as on the screen: -50 on either axis, 640 across and 480 down.
// Half a pixel beyond any of them is enough for the caption to go.
TEST_F(Timeline, ACaptionLeavesOnlyWhenItsPositionIsFarEnoughOffTheScreen) {
    const struct {
        double x, y;
        bool stays;
    } cases[] = {
        {-50, -50, true},  {640, 480, true},  {-50.5, 0, false}, {0, -50.5, false},
        {640.5, 0, false}, {0, 480.5, false}, {200, 100, true},
    };
    TSpriteEngine& fixed = Form().SpriteEngine_fixed;
    for (const auto& c : cases) {
        auto* moji = static_cast<TMojiSprite*>(MakeMojiSprite(fixed));
        moji->CaptionStyle = -1;
        moji->PosX = c.x;
        moji->PosY = c.y;
        fixed.Move(20);
        fixed.Dead();
        EXPECT_EQ(fixed.Count(), c.stays ? 1 : 0) << c.x << ", " << c.y;
        // The sprite may be read only if it stayed; after Dead has removed it, moji points at
        // nothing usable.
        if (c.stays) {
            EXPECT_EQ(moji->PosX, c.x);  // a centred caption stands still
            EXPECT_EQ(moji->PosY, c.y);
        }
        fixed.Clear();
    }
}

TEST_F(Timeline, ACaptionIsCentredByItsWidthAndOneTooWideForTheScreenIsGoneAtTheNextMove) {
    TMainForm& form = Form();
    TFixedEngine& fixed = form.SpriteEngine_fixed;
    TCanvas& canvas = form.ScreenCanvas();
    TDirectDrawSurface& screen = form.DXDraw.Surface();
    // The colour in the surface's own pixel format, so that GetPixel results can be compared with
    // it exactly.
    const std::uint32_t background = screen.ColorMatch(0x204080);
    const struct {
        std::string caption;
        bool stays;
    } cases[] = {
        {kClosingCaption, true},
        {"A caption that runs on and on, far wider than the screen it is shown on", false},
    };
    for (const auto& c : cases) {
        screen.Fill(background);
        // Brush and font are put back to other settings before each case. Otherwise the checks
        // after Draw could pass on what the previous caption left behind.
        canvas.Brush.Style = TBrushStyle::bsSolid;
        canvas.Font = TFont{};
        auto* moji = static_cast<TMojiSprite*>(MakeMojiSprite(fixed));
        moji->Caption = c.caption;
        moji->CaptionStyle = -1;
        // Draw must replace this 200 with the centred position; 100 is the height it has to keep.
        moji->PosX = 200;
        moji->PosY = 100;
        fixed.Draw();

        // The settings stay on the canvas for whoever draws next.
        EXPECT_EQ(canvas.Brush.Style, TBrushStyle::bsClear);
        EXPECT_EQ(canvas.Font.Name, "ＭＳ 明朝");
        EXPECT_EQ(canvas.Font.Color, 0xFFFFFFu);
        EXPECT_EQ(canvas.Font.Size(), 20);
        // Measured after Draw, while the canvas still has the caption's font; with the default
        // font the width would not match.
        const int width = canvas.TextWidth(c.caption);
        EXPECT_EQ(moji->PosX, 320 - width / 2) << c.caption;
        EXPECT_EQ(moji->PosY, 100);
        // With PosX = 320 - width / 2, a width of 740 gives exactly -50 and stays, while 742 gives
        // -51 and is off the screen.
        EXPECT_EQ(moji->PosX < -50, !c.stays) << "width " << width;

        // Text in its own rows only (with the one-pixel outline round its glyphs), on the
        // background left as it was.
        const int height = canvas.TextHeight(c.caption);
        // The caption's rows run from 99 to 100 + height, one row of outline included at each end.
        // Changed pixels there count as inked, anywhere else as strayed.
        int inked = 0, strayed = 0;
        for (int y = 0; y < screen.Height(); ++y)
            for (int x = 0; x < screen.Width(); ++x)
                if (screen.GetPixel(x, y) != background) ++(y >= 100 - 1 && y < 100 + height + 1 ? inked : strayed);
        EXPECT_GT(inked, 0) << c.caption;
        EXPECT_EQ(strayed, 0) << c.caption;

        // Move has to come after Draw, since Draw sets the position that Move judges. Judged at
        // the original 200, even the wide caption would stay.
        fixed.Move(20);
        fixed.Dead();
        EXPECT_EQ(fixed.Count(), c.stays ? 1 : 0) << c.caption;
        fixed.Clear();
    }
}

}  // namespace
}  // namespace kv
