// The heads-up display: the notice, chat and respawn lines, the player's figures, the
// score and war situation, the aim line, the gun sight and the radar or the overview
// markers. Drawn over the finished world view, before the flip.
#include "app/hud.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/main_form.h"
#include "world/geometry.h"
#include "world/item.h"
#include "world/milunit.h"
#include "world/rounding.h"

namespace kv {

namespace {

constexpr std::uint32_t kWhite = 0xFFFFFF;
constexpr std::uint32_t kAqua = 0x00FFFF;
constexpr std::uint32_t kLime = 0x00FF00;
constexpr std::uint32_t kRed = 0xFF0000;
constexpr std::uint32_t kOutline = 0x000000;

constexpr int kNoticeLife = 10000;  // ms of game time
constexpr std::string_view kChatPrompt = "> ";
constexpr int kRadarX = 85;
constexpr int kRadarY = 395;
constexpr int kRadarScale = 26;
constexpr int kRadarRange = 2000;
constexpr int kRadarNear = 1000;  // all round up to here, ahead only beyond
constexpr int kRadarCone = 45;
constexpr int kOverviewX = 95;
constexpr int kOverviewY = 15;
constexpr int kOverviewScale = 100;

void TextCentred(TCanvas& canvas, int y, const std::string& text) {
    canvas.TextOut(320 - canvas.TextWidth(text) / 2, y, text);
}

void DotIn(TCanvas& canvas, std::uint32_t colour, int x, int y) {
    canvas.Pen.Color = colour;
    canvas.Pen.Width = 2;
    canvas.Dot(x, y);
}

// Whether the radar shows something at (x, y) seen from the player's unit.
bool OnRadar(const TMilunit& player, std::int32_t x, std::int32_t y) {
    const std::int32_t distance = PointDistance(player.CentreX, player.CentreY, x, y);
    if (distance > kRadarRange) return false;
    return distance <= kRadarNear ||
           AngleGap(player.Angle, PointBearing(player.CentreX, player.CentreY, x, y)) <= kRadarCone;
}

// The permitted area's limits where they cross the radar: each edge within reach is
// the chord of the circle along it.
void RadarLimits(TCanvas& canvas, const TMilunit& player) {
    constexpr int radius = 75;
    canvas.Pen.Color = kRed;
    canvas.Pen.Width = 1;
    const auto chord = [&](std::int64_t offset, bool vertical) {
        if (offset <= -radius || offset >= radius) return;
        const int half = static_cast<int>(std::sqrt(double(radius * radius - offset * offset)));
        const int at = static_cast<int>(offset);
        if (vertical) {
            canvas.MoveTo(kRadarX + at, kRadarY - half);
            canvas.LineTo(kRadarX + at, kRadarY + half + 1);
        } else {
            canvas.MoveTo(kRadarX - half, kRadarY + at);
            canvas.LineTo(kRadarX + half + 1, kRadarY + at);
        }
    };
    for (const std::int32_t edge : {PermittedAreaLow, PermittedAreaHigh}) {
        chord((std::int64_t(edge) - player.CentreX) / kRadarScale, true);
        chord((std::int64_t(edge) - player.CentreY) / kRadarScale, false);
    }
}

void RadarDot(TCanvas& canvas, const TMilunit& player, std::uint32_t colour, std::int32_t x, std::int32_t y) {
    DotIn(canvas, colour, (x - player.CentreX) / kRadarScale + kRadarX, (y - player.CentreY) / kRadarScale + kRadarY);
}

void OverviewDot(TCanvas& canvas, std::uint32_t colour, const TSprite& sprite) {
    DotIn(canvas, colour, RoundHalfEven(sprite.PosX) / kOverviewScale + kOverviewX,
          RoundHalfEven(sprite.PosY) / kOverviewScale + kOverviewY);
}

}  // namespace

std::int32_t HudPercent(long double fraction) { return RoundHalfEven(fraction * 100); }

bool HeadsForTheLimit(std::int32_t x, std::int32_t y, std::int32_t angle) {
    const std::int32_t a = ((angle % 360) + 360) % 360;
    // Headings straight along an edge go towards neither side of it.
    const bool west = a > 90 && a < 270, east = a < 90 || a > 270;
    const bool north = a > 180, south = a > 0 && a < 180;
    const auto near = [](std::int64_t gap) { return gap < EdgeWarningDistance; };
    return (west && near(std::int64_t(x) - PermittedAreaLow)) || (east && near(std::int64_t(PermittedAreaHigh) - x)) ||
           (north && near(std::int64_t(y) - PermittedAreaLow)) || (south && near(std::int64_t(PermittedAreaHigh) - y));
}

void TMainForm::DrawHud() {
    if (!DrawsScreen) {
        KeepHudCounts();
        return;
    }
    ItemCount = 0;
    EdgeWarning = false;
    TCanvas& canvas = ScreenCanvas();
    canvas.Brush.Style = TBrushStyle::bsClear;
    canvas.Font.Name = "ＭＳ Ｐゴシック";
    canvas.Font.Color = kWhite;
    canvas.Font.SetSize(12);
    // White on the runways' white markings would vanish: every line has a dark rim.
    canvas.Font.Outlined = true;
    canvas.Font.OutlineColor = kOutline;

    TextCentred(canvas, 460, Notice.NoticeText);
    if (Notice.NoticeAge <= kNoticeLife)
        Notice.NoticeAge += MoveCount;
    else
        Notice.NoticeText.clear();

    // The prompt shows that keys type now, before the first of them does.
    if (Chat.ChatTyping) TextCentred(canvas, 430, std::string(kChatPrompt) + Chat.ChatText);
    if (Respawn.RespawnCountdown > 0)
        TextCentred(canvas, 230, "復活まであと：" + std::to_string(Respawn.RespawnCountdown));
    DrawConnectionLines(canvas);

    if (!HasPlayerUnit || !PlayerUnit || PlayerUnit->LifeState < 0) {
        if (ScoreboardShown) DrawScoreboard(canvas);
        canvas.Release();
        return;
    }
    const TMilunit& player = *PlayerUnit;

    const std::int32_t rounds = player.GunPos ? player.GunPos->Rounds[0] : 0;
    const int players = Lobby() ? Lobby()->PlayerCount() : 0;
    canvas.TextOut(10, 10, "ＨＰ: " + std::to_string(player.HitPoints));
    canvas.TextOut(10, 30, "速度: " + std::to_string(HudPercent(player.Throttle)) + "%");
    canvas.TextOut(10, 50, "回避: " + std::to_string(HudPercent(player.EvadeCharge / 5000.0L)) + "%");
    canvas.TextOut(10, 70, "機銃: " + std::to_string(rounds));
    canvas.TextOut(10, 90, "爆弾: " + std::to_string(player.Bombs) + " 砲弾: " + std::to_string(player.Shells));
    canvas.TextOut(10, 110, "FPS: " + std::to_string(DXTimer.FrameRate()));
    canvas.TextOut(10, 130, "人数: " + std::to_string(players));

    TextCentred(canvas, 0, "SCORE: " + std::to_string(Score));

    if (MapModeOn) {
        canvas.TextOut(10, 150,
                       "戦況: 日本軍占領スコア" + std::to_string(Census.JapanOccupation) + "、連合軍占領スコア" +
                           std::to_string(Census.AlliedOccupation));
    }
    if (!MapModeOn && (player.ControlFlags & ctlAim)) {
        TextCentred(canvas, 270,
                    "距離: " + std::to_string(TargetDistance) + " 位置: " + std::to_string(player.AimPointX) + "," +
                        std::to_string(player.AimPointY));
    }
    // The arrest at the limit would otherwise come without warning: the player is told
    // while there is still time to turn.
    EdgeWarning = HeadsForTheLimit(player.CentreX, player.CentreY, player.Angle);
    if (EdgeWarning) {
        canvas.Font.Color = kRed;
        TextCentred(canvas, EdgeWarningRow, EdgeWarningText);
        canvas.Font.Color = kWhite;
    }
    if (!MapModeOn && player.IsAircraft) {
        canvas.Font.Color = kWhite;
        canvas.Font.SetSize(10);
        const int w = canvas.TextWidth("X");
        // The cross stands in the world: a picture drawn from elsewhere moves it too.
        canvas.TextOut(player.CrossX + static_cast<int>(WatchedView.ShiftX()) - w / 2,
                       player.CrossY + static_cast<int>(WatchedView.ShiftY()) - w / 2, "X");
    }

    canvas.Pen.Color = kAqua;
    canvas.Pen.Width = 1;
    canvas.Brush.Style = TBrushStyle::bsClear;
    if (!MapModeOn) {
        canvas.Ellipse(10, 320, 160, 470);
        RadarLimits(canvas, player);
        canvas.Pen.Color = kAqua;
        DotIn(canvas, kAqua, kRadarX, kRadarY);
    } else {
        canvas.Polygon({{95, 15}, {185, 15}, {185, 105}, {95, 105}});
    }

    for (int i = 0; i < SpriteEngine.Count(); ++i) {
        const TSprite& sprite = SpriteEngine.Item(i);
        if (const auto* unit = dynamic_cast<const TMilunit*>(&sprite)) {
            const bool ownSide = unit->Side == player.Side;
            if (!MapModeOn && OnRadar(player, unit->CentreX, unit->CentreY))
                RadarDot(canvas, player, ownSide ? kLime : kRed, unit->CentreX, unit->CentreY);
            if (ownSide && MapModeOn) OverviewDot(canvas, unit == &player ? kAqua : kLime, *unit);
        } else if (const auto* item = dynamic_cast<const TItem*>(&sprite)) {
            if (!MapModeOn && OnRadar(player, item->CentreX, item->CentreY))
                RadarDot(canvas, player, kWhite, item->CentreX, item->CentreY);
            if (MapModeOn) OverviewDot(canvas, kWhite, *item);
            ItemCount += 1;
        }
    }
    if (ScoreboardShown) DrawScoreboard(canvas);
    canvas.Release();
}

// What drawing the display leaves behind, without the picture: the notice's age, and
// the item count the host's spawning reads.
void TMainForm::KeepHudCounts() {
    ItemCount = 0;
    EdgeWarning = false;
    if (Notice.NoticeAge <= kNoticeLife)
        Notice.NoticeAge += MoveCount;
    else
        Notice.NoticeText.clear();
    if (!HasPlayerUnit || !PlayerUnit || PlayerUnit->LifeState < 0) return;
    EdgeWarning = HeadsForTheLimit(PlayerUnit->CentreX, PlayerUnit->CentreY, PlayerUnit->Angle);
    for (int i = 0; i < SpriteEngine.Count(); ++i)
        if (dynamic_cast<const TItem*>(&SpriteEngine.Item(i))) ItemCount += 1;
}

}  // namespace kv
