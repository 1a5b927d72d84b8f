// The main window's caption timeline: what each reset code scripts, and the one entry
// a tick may fire.
#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "app/main_form.h"
#include "app/timeline.h"

namespace kv {

namespace {

struct ScriptedCaption {
    int code;
    int delay;
    SpriteClass spriteClass;
    int x;
    int y;
    std::string_view caption;
    int style;
};

// Every code not listed here leaves the timeline empty; the play scene resets with 0.
constexpr std::array kScriptedCaptions = {
    ScriptedCaption{-888, 1, MakeMojiSprite, 200, 100, "Thank you!(今後もっと改善します)", -1},
};

}  // namespace

void TMainForm::ResetTimeline(int code) {
    Timeline.clear();
    TimelineEnd = 0;
    // TimelineIndex is the scene's to rewind: the end scene does it before its reset.
    for (const ScriptedCaption& entry : kScriptedCaptions)
        if (entry.code == code)
            AddTimelineEntry(entry.delay, entry.spriteClass, entry.x, entry.y, std::string(entry.caption), entry.style);
}

void TMainForm::AddTimelineEntry(int delay, SpriteClass spriteClass, int x, int y, const std::string& caption,
                                 int style) {
    auto entry = std::make_unique<TObjectAdvent>();
    entry->AppearTime = TimelineEnd + delay;
    entry->SpriteClass = spriteClass;
    entry->AppearX = x;
    entry->AppearY = y;
    entry->Caption = caption;
    entry->CaptionStyle = style;
    Timeline.push_back(std::move(entry));
    TimelineEnd += delay;
}

void TMainForm::StepTimeline() {
    // Past the last entry there is nothing to fire; nor before the first, which no scene sets.
    if (TimelineIndex < 0 || TimelineIndex >= static_cast<int>(Timeline.size())) return;
    const TObjectAdvent& entry = *Timeline[static_cast<std::size_t>(TimelineIndex)];
    if (FrameCount < entry.AppearTime) return;
    TSprite* sprite = entry.SpriteClass(SpriteEngine_fixed);
    sprite->PosX = entry.AppearX;
    sprite->PosY = entry.AppearY;
    if (auto* moji = dynamic_cast<TMojiSprite*>(sprite)) {
        moji->Caption = entry.Caption;
        moji->CaptionStyle = entry.CaptionStyle;
    }
    ++TimelineIndex;
}

}  // namespace kv
