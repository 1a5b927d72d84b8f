// The player's hands on the game: key events and the polled input states both come
// down to ApplyControlKey, which keeps the control bits and sends them whenever they
// change. Chat typing, the overview map, leaving play and the host's notice live here too.
// While a chat line is typed, keys type (or send, or give up the line) and do nothing else.
#include "app/main_form.h"
#include "net/lobby.h"
#include "platform/virtual_keys.h"
#include "world/camera.h"
#include "world/milunit.h"
#include "world/scroll_background.h"
#include "world/unit_types.h"

namespace kv {

namespace {

const char* const kHostClosingNotice = "サーバーです。都合により終了しますのでESCを押してください。m(__)m";

// The keys that steer and fight, whichever path reports them.
bool IsControlKey(int key) {
    switch (key) {
    case VK_SPACE:
    case VK_LEFT:
    case VK_UP:
    case VK_RIGHT:
    case VK_DOWN:
    case VK_B:
    case VK_C:
    case VK_G:
    case VK_V: return true;
    default: return false;
    }
}

// The character a key types into a chat line, or 0 for a key that types none: only
// these are sent, so no peer is ever handed a shift or an escape as text.
char ChatCharacter(int key) {
    if ((key >= VK_A && key <= VK_Z) || (key >= VK_0 && key <= VK_9) || key == VK_SPACE) return static_cast<char>(key);
    if (key >= VK_NUMPAD0 && key <= VK_NUMPAD9) return static_cast<char>('0' + (key - VK_NUMPAD0));
    return 0;
}

void SetBit(std::uint16_t& flags, std::uint16_t bit, bool on) {
    if (on)
        flags = static_cast<std::uint16_t>(flags | bit);
    else
        flags = static_cast<std::uint16_t>(flags & ~bit);
}

}  // namespace

void TMainForm::ApplyControlKey(int key, bool pressed) {
    if (!HasPlayerUnit || !PlayerUnit || PlayerUnit->HitPoints <= 0) return;
    switch (key) {
    case VK_SPACE: SetBit(Controls.ControlFlags, ctlGun, pressed); break;
    case VK_LEFT: SetBit(Controls.ControlFlags, ctlLeft, pressed); break;
    case VK_UP: SetBit(Controls.ControlFlags, ctlUp, pressed); break;
    case VK_RIGHT: SetBit(Controls.ControlFlags, ctlRight, pressed); break;
    case VK_DOWN: SetBit(Controls.ControlFlags, ctlDown, pressed); break;
    case VK_B:
        if (PlayerUnit->IsAircraft) SetBit(Controls.ControlFlags, ctlBomb, pressed);
        break;
    case VK_C:
        if (PlayerUnit->IsAircraft) SetBit(Controls.ControlFlags, ctlEvade, pressed);
        break;
    case VK_G:
        SetBit(Controls.ControlFlags, ctlAim, pressed);
        if (!pressed) {
            // Leaving the aim view puts a fresh camera back on the unit.
            if (CameraSprite) CameraSprite->Kill();
            CameraSprite = new TCameraPos(SpriteEngine);
        }
        break;
    case VK_V:
        if (!pressed) {
            SetBit(Controls.ControlFlags, ctlShell, false);
        } else if (PlayerUnit->IsAircraft) {
            SetBit(Controls.ControlFlags, ctlShell, true);
        } else if (Controls.ShellCooldown > 250) {
            // A gun on the ground has to be reloaded; key repeats in between do nothing.
            SetBit(Controls.ControlFlags, ctlShell, true);
            Controls.ShellCooldown = 0;
        }
        break;
    default: return;
    }
    if (Controls.ControlFlags == Controls.SentControlFlags) return;
    PlayerUnit->ControlFlags = Controls.ControlFlags;
    SendUnitState();
    // A shell and a bomb go once per send; the unit has them now.
    SetBit(Controls.ControlFlags, static_cast<std::uint16_t>(ctlShell | ctlBomb), false);
    Controls.SentControlFlags = Controls.ControlFlags;
}

void TMainForm::PollControls() {
    auto held = [this](InputState state) { return DXInputDevice.States().Has(state); };
    ApplyControlKey(VK_LEFT, held(isLeft));
    ApplyControlKey(VK_RIGHT, held(isRight));
    // These report presses only: their bits go with the key-up event.
    const struct {
        InputState state;
        int key;
    } presses[] = {{isUp, VK_UP}, {isDown, VK_DOWN}};
    for (const auto& p : presses) {
        if (!held(p.state)) continue;
        ApplyControlKey(p.key, true);
        DXInputDevice.RemoveState(p.state);
    }
    ApplyControlKey(VK_SPACE, held(isButton1));
    const struct {
        InputState state;
        int key;
    } buttons[] = {{isButton2, VK_V}, {isButton3, VK_B}, {isButton4, VK_C}};
    for (const auto& b : buttons) {
        if (!held(b.state)) continue;
        ApplyControlKey(b.key, true);
        DXInputDevice.RemoveState(b.state);
    }
}

void TMainForm::ChatKeyDown(int key) {
    if (key == VK_BACK && lobby_) {
        lobby_->ChatEdit = Chat.ChatText;
        lobby_->ChatSendBtnClick();
    }
    if (key == VK_BACK || key == VK_ESCAPE) {
        Chat.ChatTyping = false;
        Chat.ChatText.clear();
        return;
    }
    const char typed = ChatCharacter(key);
    if (typed != 0 && Chat.ChatText.size() < ChatLineLimit) Chat.ChatText.push_back(typed);
}

void TMainForm::FormKeyDown(int key) {
    // The scoreboard shows while Tab is held, whatever else the keys are doing.
    if (key == VK_TAB) {
        ScoreboardShown = true;
        return;
    }
    if (Chat.ChatTyping) {
        ChatKeyDown(key);
        return;
    }
    if (key == VK_T) {
        Chat.ChatTyping = true;
        return;
    }
    if (IsControlKey(key) && HasPlayerUnit) ApplyControlKey(key, true);
    if (Scene == gsPlay && key == VK_M) {
        MapModeOn = !MapModeOn;
        if (MapModeOn) {
            // The overview is drawn once into a snapshot that the play tick then shows:
            // the small map once, in its frame, on black. Tiled as the battlefield is,
            // it would repeat over the whole screen.
            DXDraw.Surface().Fill(0);
            const bool tiled = MapBackground && MapBackground->Tile;
            if (MapBackground) {
                MapBackground->IsVisible = true;
                MapBackground->Image = &ImageList.Find("MAP_small");
                MapBackground->Tile = false;
            }
            SpriteEngine.PosX = 95;
            SpriteEngine.PosY = 15;
            SpriteEngine.Draw();
            if (MapBackground) MapBackground->Tile = tiled;
            if (MapSnapshot) {
                const TDirectDrawSurface& screen = DXDraw.Surface();
                MapSnapshot->Draw(0, 0, screen, screen.ClientRect(), false, 0);
            }
        } else if (MapBackground) {
            MapBackground->Image = &ImageList.Find("MAP");
        }
    }
    if (Scene == gsPlay && key == VK_ESCAPE) {
        PendingScene = gsPlayEnd;
        FadeScreen(0, 1000);
        Wait(200);
    }
    if (Scene == gsPlay && key == VK_E && IsHost()) lobby_->SendNotice(kHostClosingNotice);
}

void TMainForm::FormKeyUp(int key) {
    if (key == VK_TAB) ScoreboardShown = false;
    if (IsControlKey(key) && HasPlayerUnit) ApplyControlKey(key, false);
}

}  // namespace kv
