#include "app/timeline.h"

#include "world/rounding.h"

namespace kv {

namespace {

constexpr int kScreenWidth = 640;
constexpr int kScreenHeight = 480;
// How far past the left or top edge a caption may sit before it is gone for good.
constexpr int kOffScreenMargin = 50;

// The only style the game shows: a line that stands still, centred across the screen.
constexpr int kStyleCentred = -1;

}  // namespace

TMojiSprite::TMojiSprite(TSpriteEngine& engine) : TSprite(engine) { SetDrawZ(500); }

void TMojiSprite::OnMove(int moveCount) {
    (void)moveCount;  // a centred caption stands still
    if (PosX > kScreenWidth || PosY > kScreenHeight || PosX + kOffScreenMargin < 0 || PosY + kOffScreenMargin < 0)
        Kill();
}

void TMojiSprite::OnDraw() {
    if (CaptionStyle != kStyleCentred) return;
    const auto* fixed = dynamic_cast<const TFixedEngine*>(&Engine());
    TCanvas* canvas = fixed ? fixed->Canvas() : nullptr;
    if (!canvas) return;
    canvas->Brush.Style = TBrushStyle::bsClear;
    canvas->Font.Name = "ＭＳ 明朝";
    canvas->Font.Color = 0xFFFFFF;
    canvas->Font.SetSize(20);
    canvas->Font.Outlined = true;  // readable over whatever lies under it
    // The caption is re-centred at every draw, so it follows a change of its text.
    PosX = kScreenWidth / 2 - canvas->TextWidth(Caption) / 2;
    canvas->TextRect(Rect{0, 0, kScreenWidth, kScreenHeight}, RoundHalfEven(ViewX()), RoundHalfEven(ViewY()), Caption);
    canvas->Release();
}

void TMojiSprite::DescribeFields(FieldSink& sink) const {
    TSprite::DescribeFields(sink);
    sink.Field("Age", Age);
    sink.Field("Caption", std::string_view(Caption));
    sink.Field("CaptionStyle", CaptionStyle);
}

TSprite* MakeMojiSprite(TSpriteEngine& engine) { return new TMojiSprite(engine); }

}  // namespace kv
