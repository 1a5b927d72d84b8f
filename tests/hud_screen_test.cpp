// The heads-up display's lines as a player sees them: a scripted state drawn by the
// display, compared pixel for pixel with the same lines written one by one where the
// display's layout puts them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/main_form.h"
#include "support/main_form_fixture.h"
#include "world/gun_table.h"
#include "world/milunit.h"

namespace kv {
namespace {

struct Line {
    int x;  // -1: centred
    int y;
    std::string text;
};

class HudScreen : public ::testing::Test {
protected:
    test::MainFormFixture machine;
    TMainForm& form = machine.Form();

    void SetUp() override {
        auto* unit = new TMilunit(form.SpriteEngine);
        unit->TypeId = 1;
        unit->OnMove(20);
        unit->PosX = unit->PosY = 4000;
        unit->CentreX = unit->CentreY = 4000;
        unit->Angle = 0;
        unit->LifeState = 0;
        unit->HitPoints = 123;
        unit->Throttle = 0.125f;  // 12 per cent: halves go to even
        unit->EvadeCharge = 2500;
        unit->GunPos->Rounds[0] = 77;
        unit->Bombs = 2;
        unit->Shells = 3;
        unit->AimPointX = 4321;
        unit->AimPointY = 3210;
        // The sight far from the lines compared.
        unit->CrossX = 560;
        unit->CrossY = 400;
        form.PlayerUnit = unit;
        form.HasPlayerUnit = true;
        form.Score = -4;
        form.TargetDistance = 654;
        form.Census.JapanOccupation = 31;
        form.Census.AlliedOccupation = 5;
        form.Respawn.RespawnCountdown = 321;
        form.Notice.NoticeText = "NOTICE LINE";
        form.Notice.NoticeAge = 0;
        form.MoveCount = 20;
    }

    std::vector<std::uint32_t> Screen() {
        const TDirectDrawSurface& s = form.DXDraw.Surface();
        std::vector<std::uint32_t> pixels;
        pixels.reserve(static_cast<std::size_t>(s.Width() * s.Height()));
        for (int y = 0; y < s.Height(); ++y)
            for (int x = 0; x < s.Width(); ++x) pixels.push_back(s.GetPixel(x, y));
        return pixels;
    }
    void Black() { form.DXDraw.Surface().Fill(form.DXDraw.Surface().ColorMatch(0)); }

    // The lines as the display writes them, on black.
    std::vector<std::uint32_t> Written(const std::vector<Line>& lines) {
        Black();
        TCanvas& canvas = form.ScreenCanvas();
        canvas.Brush.Style = TBrushStyle::bsClear;
        canvas.Font.Name = "ＭＳ Ｐゴシック";
        canvas.Font.Color = 0xFFFFFF;
        canvas.Font.SetSize(12);
        canvas.Font.Outlined = true;
        canvas.Font.OutlineColor = 0x000000;
        for (const Line& line : lines)
            canvas.TextOut(line.x >= 0 ? line.x : 320 - canvas.TextWidth(line.text) / 2, line.y, line.text);
        return Screen();
    }
    std::vector<std::uint32_t> Drawn() {
        Black();
        form.DrawHud();
        return Screen();
    }

    std::vector<Line> Figures() const {
        const std::string fps = std::to_string(form.DXTimer.FrameRate());
        return {
            {-1, 460, "NOTICE LINE"},    {-1, 230, "復活まであと：321"}, {10, 10, "ＨＰ: 123"},
            {10, 30, "速度: 12%"},       {10, 50, "回避: 50%"},          {10, 70, "機銃: 77"},
            {10, 90, "爆弾: 2 砲弾: 3"}, {10, 110, "FPS: " + fps},       {10, 130, "人数: 0"},
            {-1, 0, "SCORE: -4"},
        };
    }
};

// Differences between two screens outside the boxes given (left, top, right, bottom).
int Differences(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b,
                const std::vector<Rect>& skipped) {
    int n = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            bool skip = false;
            for (const Rect& r : skipped) skip |= x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom;
            const auto i = static_cast<std::size_t>(y * 640 + x);
            n += !skip && a[i] != b[i];
        }
    return n;
}

TEST_F(HudScreen, TheWorldViewsLinesStandWhereTheLayoutPutsThem) {
    form.PlayerUnit->ControlFlags = ctlAim;
    std::vector<Line> lines = Figures();
    lines.push_back({-1, 270, "距離: 654 位置: 4321,3210"});
    const auto drawn = Drawn();
    const auto written = Written(lines);
    // The radar and the sight are lines and dots, not text.
    const std::vector<Rect> skipped = {{0, 310, 170, 480}, {540, 380, 580, 420}};
    EXPECT_EQ(Differences(drawn, written, skipped), 0);
    // The comparison sees a line out of place: the same lines, one a row lower.
    lines[3].y += 1;
    EXPECT_GT(Differences(drawn, Written(lines), skipped), 0);
}

TEST_F(HudScreen, MapModeAddsTheWarSituationAndDropsTheAimLine) {
    form.MapModeOn = true;
    form.PlayerUnit->ControlFlags = ctlAim;
    std::vector<Line> lines = Figures();
    lines.push_back({10, 150, "戦況: 日本軍占領スコア31、連合軍占領スコア5"});
    const auto drawn = Drawn();
    // The overview's frame and its markers.
    const std::vector<Rect> skipped = {{93, 13, 188, 108}};
    EXPECT_EQ(Differences(drawn, Written(lines), skipped), 0);
}

TEST_F(HudScreen, WithoutAUnitOnlyTheNoticeAndRespawnLinesShow) {
    form.HasPlayerUnit = false;
    const auto drawn = Drawn();
    EXPECT_EQ(Differences(drawn, Written({{-1, 460, "NOTICE LINE"}, {-1, 230, "復活まであと：321"}}), {}), 0);
}

}  // namespace
}  // namespace kv
