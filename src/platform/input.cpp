/*
 * Turns keyboard, game controller and joystick readings from SDL into the set of input states the
 * game asks about. DXInput::Update drives it: the devices fill a key table and a stick reading,
 * keys held by hand are merged in, and stick directions, buttons and assigned keys are joined into
 * one set. SdlInputDevices keeps at most one stick open, using SDL's controller interface where
 * SDL knows the device and the plain joystick interface otherwise. SDL's keyboard table changes as
 * events are pumped, which nothing here does, so the caller's event loop must run for key changes
 * to show.
 */
#include "platform/input.h"

#include <SDL.h>

#include <stdexcept>
#include <string>

namespace kv {

namespace {

// SDL key codes to virtual keys. An entry covers `count` consecutive codes on both
// sides, which keeps letters, digits, F-keys and the numeric pad to one line each.
struct SdlKeyRange {
    SDL_Keycode sdl;
    VirtualKey vk;
    int count;
};

// Keypad 0 has its own entry because SDL numbers it after keypad 9, while the virtual keys place
// it before 1. Several SDL keys may share one virtual key, as both Enter keys do, so the table
// cannot simply be read backwards.
constexpr SdlKeyRange kSdlKeys[] = {
    {SDLK_a, VK_A, 26},
    {SDLK_0, VK_0, 10},
    {SDLK_F1, VK_F1, 12},
    {SDLK_KP_1, VK_NUMPAD1, 9},
    {SDLK_KP_0, VK_NUMPAD0, 1},
    {SDLK_BACKSPACE, VK_BACK, 1},
    {SDLK_TAB, VK_TAB, 1},
    {SDLK_CLEAR, VK_CLEAR, 1},
    {SDLK_RETURN, VK_RETURN, 1},
    {SDLK_KP_ENTER, VK_RETURN, 1},
    // Windows reports either Shift, Control or Alt key under one code.
    {SDLK_LSHIFT, VK_SHIFT, 1},
    {SDLK_RSHIFT, VK_SHIFT, 1},
    {SDLK_LCTRL, VK_CONTROL, 1},
    {SDLK_RCTRL, VK_CONTROL, 1},
    {SDLK_LALT, VK_MENU, 1},
    {SDLK_RALT, VK_MENU, 1},
    {SDLK_PAUSE, VK_PAUSE, 1},
    {SDLK_CAPSLOCK, VK_CAPITAL, 1},
    {SDLK_ESCAPE, VK_ESCAPE, 1},
    {SDLK_SPACE, VK_SPACE, 1},
    {SDLK_PAGEUP, VK_PRIOR, 1},
    {SDLK_PAGEDOWN, VK_NEXT, 1},
    {SDLK_END, VK_END, 1},
    {SDLK_HOME, VK_HOME, 1},
    {SDLK_LEFT, VK_LEFT, 1},
    {SDLK_UP, VK_UP, 1},
    {SDLK_RIGHT, VK_RIGHT, 1},
    {SDLK_DOWN, VK_DOWN, 1},
    {SDLK_PRINTSCREEN, VK_SNAPSHOT, 1},
    {SDLK_INSERT, VK_INSERT, 1},
    {SDLK_DELETE, VK_DELETE, 1},
    {SDLK_LGUI, VK_LWIN, 1},
    {SDLK_RGUI, VK_RWIN, 1},
    {SDLK_APPLICATION, VK_APPS, 1},
    {SDLK_KP_MULTIPLY, VK_MULTIPLY, 1},
    {SDLK_KP_PLUS, VK_ADD, 1},
    {SDLK_KP_MINUS, VK_SUBTRACT, 1},
    {SDLK_KP_PERIOD, VK_DECIMAL, 1},
    {SDLK_KP_DIVIDE, VK_DIVIDE, 1},
    {SDLK_NUMLOCKCLEAR, VK_NUMLOCK, 1},
    {SDLK_SCROLLLOCK, VK_SCROLL, 1},
    {SDLK_SEMICOLON, VK_OEM_1, 1},
    {SDLK_EQUALS, VK_OEM_PLUS, 1},
    {SDLK_COMMA, VK_OEM_COMMA, 1},
    {SDLK_MINUS, VK_OEM_MINUS, 1},
    {SDLK_PERIOD, VK_OEM_PERIOD, 1},
    {SDLK_SLASH, VK_OEM_2, 1},
    {SDLK_BACKQUOTE, VK_OEM_3, 1},
    {SDLK_LEFTBRACKET, VK_OEM_4, 1},
    {SDLK_BACKSLASH, VK_OEM_5, 1},
    {SDLK_RIGHTBRACKET, VK_OEM_6, 1},
    {SDLK_QUOTE, VK_OEM_7, 1},
};

// The ranges above rely on SDL numbering these keys one after another.
static_assert(SDLK_z - SDLK_a == 25 && SDLK_9 - SDLK_0 == 9);
// Each difference is the entry's count less one: 12 function keys give 11. An entry whose count
// grows needs its assertion changed as well.
static_assert(SDLK_F12 - SDLK_F1 == 11 && SDLK_KP_9 - SDLK_KP_1 == 8);

// A game controller's buttons as button states 1, 2, ...: the four face buttons first,
// since they are the ones play listens to (guns, shell, bomb, evade).
constexpr SDL_GameControllerButton kControllerButtons[] = {
    SDL_CONTROLLER_BUTTON_A,
    SDL_CONTROLLER_BUTTON_B,
    SDL_CONTROLLER_BUTTON_X,
    SDL_CONTROLLER_BUTTON_Y,
    SDL_CONTROLLER_BUTTON_LEFTSHOULDER,
    SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
    SDL_CONTROLLER_BUTTON_BACK,
    SDL_CONTROLLER_BUTTON_START,
    SDL_CONTROLLER_BUTTON_LEFTSTICK,
    SDL_CONTROLLER_BUTTON_RIGHTSTICK,
    SDL_CONTROLLER_BUTTON_GUIDE,
    SDL_CONTROLLER_BUTTON_MISC1,
    SDL_CONTROLLER_BUTTON_PADDLE1,
    SDL_CONTROLLER_BUTTON_PADDLE2,
    SDL_CONTROLLER_BUTTON_PADDLE3,
    SDL_CONTROLLER_BUTTON_PADDLE4,
    SDL_CONTROLLER_BUTTON_TOUCHPAD,
};

// A pressed direction pad wins over the stick on its axis.
int WithPad(int axis, bool negative, bool positive) {
    // With both directions pressed, the negative one wins.
    if (negative) return -kStickRange;
    if (positive) return kStickRange;
    return axis;
}

class SdlInputDevices final : public InputDevices {
public:
    SdlInputDevices() {
        // A failed start is not an error: the flag stays false, the stick reads as centred and the
        // keyboard still works. Haptics are tried only once sticks are available, since they are
        // opened from a stick.
        sticksAvailable_ = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
        hapticAvailable_ = sticksAvailable_ && SDL_InitSubSystem(SDL_INIT_HAPTIC) == 0;
    }

    ~SdlInputDevices() override {
        // The handles must be closed while their subsystems still run. The flags then make sure
        // that only what was started is shut down.
        CloseStick();
        if (hapticAvailable_) SDL_QuitSubSystem(SDL_INIT_HAPTIC);
        if (sticksAvailable_) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    }

    void Read(KeyStates& keys, StickReading& stick) override {
        ReadKeyboard(keys);
        // Cleared first, so with no stick open the caller gets a centred stick without buttons,
        // not the previous reading.
        stick = {};
        if (!sticksAvailable_) return;
        // Must come before the choice below, because it may close the open device or switch from
        // one kind to the other.
        KeepStickOpen();
        if (controller_ != nullptr) {
            ReadController(stick);
        } else if (joystick_ != nullptr) {
            ReadJoystick(stick);
        }
    }

private:
    static void ReadKeyboard(KeyStates& keys) {
        keys.Clear();
        int count = 0;
        const Uint8* held = SDL_GetKeyboardState(&count);
        // Through the key code, so letters follow the keyboard layout as they do in
        // key events.
        for (int sc = 0; sc < count; ++sc) {
            if (held[sc] == 0) continue;
            VirtualKey vk = VirtualKeyFromSdl(SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(sc)));
            // Keys missing from the table are skipped here because Set throws on VK_NONE.
            if (vk != VK_NONE) keys.Set(vk, true);
        }
    }

    void ReadController(StickReading& stick) {
        SDL_GameControllerUpdate();
        auto pressed = [this](SDL_GameControllerButton b) { return SDL_GameControllerGetButton(controller_, b) != 0; };
        stick.x = WithPad(ScaleStickAxis(SDL_GameControllerGetAxis(controller_, SDL_CONTROLLER_AXIS_LEFTX)),
                          pressed(SDL_CONTROLLER_BUTTON_DPAD_LEFT), pressed(SDL_CONTROLLER_BUTTON_DPAD_RIGHT));
        stick.y = WithPad(ScaleStickAxis(SDL_GameControllerGetAxis(controller_, SDL_CONTROLLER_AXIS_LEFTY)),
                          pressed(SDL_CONTROLLER_BUTTON_DPAD_UP), pressed(SDL_CONTROLLER_BUTTON_DPAD_DOWN));
        // The bit moves on whether or not the button is pressed, so each button keeps its place:
        // X, third in the list, sets bit 2, which StatesFromStick turns into button state 3. The
        // direction pad is not in the list because it already steers the axes.
        std::uint32_t bit = 1;
        for (SDL_GameControllerButton b : kControllerButtons) {
            if (pressed(b)) stick.buttons |= bit;
            bit <<= 1;
        }
    }

    // Without a known layout, the first two axes are taken as x and y and the first hat as the
    // direction pad. An axis the device lacks reads as centred.
    void ReadJoystick(StickReading& stick) {
        SDL_JoystickUpdate();
        int axes = SDL_JoystickNumAxes(joystick_);
        int x = axes > 0 ? ScaleStickAxis(SDL_JoystickGetAxis(joystick_, 0)) : 0;
        int y = axes > 1 ? ScaleStickAxis(SDL_JoystickGetAxis(joystick_, 1)) : 0;
        Uint8 hat = SDL_JoystickNumHats(joystick_) > 0 ? SDL_JoystickGetHat(joystick_, 0) : SDL_HAT_CENTERED;
        // A hat position is a bit mask, so a diagonal such as left and up sets two bits and moves
        // both axes.
        stick.x = WithPad(x, hat & SDL_HAT_LEFT, hat & SDL_HAT_RIGHT);
        stick.y = WithPad(y, hat & SDL_HAT_UP, hat & SDL_HAT_DOWN);
        int buttons = SDL_JoystickNumButtons(joystick_);
        // The mask has 32 bits; buttons beyond that are ignored, and shifting by 32 or more would
        // be undefined.
        for (int b = 0; b < buttons && b < 32; ++b) {
            if (SDL_JoystickGetButton(joystick_, b) != 0) stick.buttons |= std::uint32_t{1} << b;
        }
    }

    // Drops a stick that was pulled out and opens the first one when none is open.
    // A device that will not open is tried again only when the device count changes.
    void KeepStickOpen() {
        // The joystick behind a controller belongs to the controller, so it is borrowed here and
        // not closed separately.
        SDL_Joystick* open = controller_ != nullptr ? SDL_GameControllerGetJoystick(controller_) : joystick_;
        if (open != nullptr && !SDL_JoystickGetAttached(open)) CloseStick();
        int count = SDL_NumJoysticks();
        // After CloseStick the tried count is -1, so a stick swapped for another is looked for at
        // once even though the number of devices is the same.
        if (controller_ != nullptr || joystick_ != nullptr || count == triedCount_) return;
        triedCount_ = count;
        // A device that fails to open leaves both pointers null, so the loop goes on to the next
        // one and stops at the first success.
        for (int i = 0; i < count && controller_ == nullptr && joystick_ == nullptr; ++i) {
            if (SDL_IsGameController(i)) {
                controller_ = SDL_GameControllerOpen(i);
            } else {
                joystick_ = SDL_JoystickOpen(i);
            }
        }
        StartAutoCentring();
    }

    // The stick springs back to the centre by itself where it has a motor for that.
    void StartAutoCentring() {
        SDL_Joystick* open = controller_ != nullptr ? SDL_GameControllerGetJoystick(controller_) : joystick_;
        // SDL answers 1 for yes, 0 for no and a negative number on error, so the test is against 1
        // and not merely for nonzero.
        if (!hapticAvailable_ || open == nullptr || SDL_JoystickIsHaptic(open) != 1) return;
        haptic_ = SDL_HapticOpenFromJoystick(open);
        if (haptic_ != nullptr && (SDL_HapticQuery(haptic_) & SDL_HAPTIC_AUTOCENTER) != 0) {
            // The scale runs from 0, which is off, to 100, full strength.
            SDL_HapticSetAutocenter(haptic_, 100);
        }
    }

    void CloseStick() {
        // The haptic handle was opened from the stick, so it is closed before it.
        if (haptic_ != nullptr) SDL_HapticClose(haptic_);
        if (controller_ != nullptr) SDL_GameControllerClose(controller_);
        if (joystick_ != nullptr) SDL_JoystickClose(joystick_);
        haptic_ = nullptr;
        controller_ = nullptr;
        joystick_ = nullptr;
        triedCount_ = -1;
    }

    bool sticksAvailable_ = false;
    bool hapticAvailable_ = false;
    // At most one of controller_ and joystick_ is set; KeepStickOpen stops at the first that
    // opens.
    SDL_GameController* controller_ = nullptr;
    SDL_Joystick* joystick_ = nullptr;
    SDL_Haptic* haptic_ = nullptr;
    // The device count at the last attempt to open a stick, or -1 when the next call should try
    // whatever the count.
    int triedCount_ = -1;
};

}  // namespace

// Throws on a code outside the table, whereas IsDown answers false for the same code.
void KeyStates::Set(VirtualKey key, bool down) {
    if (key <= VK_NONE || key >= kVirtualKeyCount) {
        throw std::out_of_range("virtual-key code " + std::to_string(key) + " is outside 1..255");
    }
    down_[static_cast<std::size_t>(key)] = down;
}

// Keys are only added: one that is up in the other table stays down here if it was down.
void KeyStates::Merge(const KeyStates& other) {
    for (std::size_t k = 0; k < down_.size(); ++k) down_[k] = down_[k] || other.down_[k];
}

bool KeyStates::IsDown(VirtualKey key) const {
    return key > VK_NONE && key < kVirtualKeyCount && down_[static_cast<std::size_t>(key)];
}

int ScaleStickAxis(int raw) {
    if (raw < -32768) raw = -32768;
    if (raw > 32767) raw = 32767;
    // Each half is divided by its own extent, so both ends reach the full range exactly: -32768
    // gives -kStickRange and 32767 gives kStickRange. A single divisor of 32768 would leave full
    // right just short.
    return raw * kStickRange / (raw < 0 ? 32768 : 32767);
}

// A stick exactly on the edge of the dead zone still counts as centred. Negative y is up, and a
// diagonal yields two directions.
InputStates StatesFromStick(const StickReading& stick) {
    InputStates states;
    if (stick.x < -kStickDeadZone) states.Add(isLeft);
    if (stick.x > kStickDeadZone) states.Add(isRight);
    if (stick.y < -kStickDeadZone) states.Add(isUp);
    if (stick.y > kStickDeadZone) states.Add(isDown);
    for (int b = 0; b < 32; ++b) {
        if ((stick.buttons >> b) & 1U) states.Add(ButtonState(b + 1));
    }
    return states;
}

VirtualKey VirtualKeyFromSdl(int sdlKeycode) {
    for (const SdlKeyRange& r : kSdlKeys) {
        // SDLK_c lies two past SDLK_a, so it falls in the first range and gives VK_A + 2. The end
        // of a range is exclusive.
        if (sdlKeycode >= r.sdl && sdlKeycode < r.sdl + r.count) return r.vk + (sdlKeycode - r.sdl);
    }
    return VK_NONE;
}

std::unique_ptr<InputDevices> OpenSdlInputDevices() { return std::make_unique<SdlInputDevices>(); }

DXInput::DXInput(std::unique_ptr<InputDevices> devices) : devices_(std::move(devices)) {}

DXInput::~DXInput() = default;

void DXInput::Update() {
    // Without devices, keys_ and stick_ stay as they are and the states are worked out from them.
    if (devices_) {
        devices_->Read(keys_, stick_);
        // Must follow Read, which clears the key table in SdlInputDevices and would wipe out the
        // keys held by hand.
        keys_.Merge(byHand_);
    }
    // The set is built anew on every call, so a state whose keys and stick input have all been
    // released drops out.
    InputStates states = StatesFromStick(stick_);
    for (int s = 0; s < kInputStateCount; ++s) {
        for (VirtualKey key : assignments_[static_cast<std::size_t>(s)]) {
            // One held key is enough for a state, so the rest of its assignments need no look.
            if (keys_.IsDown(key)) {
                states.Add(static_cast<InputState>(s));
                break;
            }
        }
    }
    states_ = states;
}

}  // namespace kv
