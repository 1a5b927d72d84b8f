// The input device DXInput: the keyboard and a joystick folded into a small set of
// input states (four directions and 32 buttons) that the frame loop polls once a tick.
// Keys are held in a table keyed by virtual-key code, which Update fills from the real
// keyboard; keys set by hand (tests, scripted runs) are held on top of it until released
// by hand, with or without a real keyboard.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>

#include "platform/virtual_keys.h"

namespace kv {

enum InputState : std::uint8_t {
    isUp,
    isDown,
    isLeft,
    isRight,
    isButton1,
    isButton2,
    isButton3,
    isButton4,
    isButton5,
    isButton6,
    isButton7,
    isButton8,
    isButton9,
    isButton10,
    isButton11,
    isButton12,
    isButton13,
    isButton14,
    isButton15,
    isButton16,
    isButton17,
    isButton18,
    isButton19,
    isButton20,
    isButton21,
    isButton22,
    isButton23,
    isButton24,
    isButton25,
    isButton26,
    isButton27,
    isButton28,
    isButton29,
    isButton30,
    isButton31,
    isButton32,
};
inline constexpr int kInputStateCount = isButton32 + 1;

// The state of button 1..32.
constexpr InputState ButtonState(int number) { return static_cast<InputState>(isButton1 + number - 1); }

// A set of input states.
class InputStates {
public:
    constexpr InputStates() = default;
    constexpr InputStates(std::initializer_list<InputState> states) {
        for (InputState s : states) Add(s);
    }
    constexpr bool Has(InputState s) const { return (bits_ >> s) & 1U; }
    constexpr void Add(InputState s) { bits_ |= std::uint64_t{1} << s; }
    constexpr void Remove(InputState s) { bits_ &= ~(std::uint64_t{1} << s); }
    constexpr void Remove(InputStates others) { bits_ &= ~others.bits_; }
    constexpr bool Empty() const { return bits_ == 0; }
    constexpr InputStates operator|(InputStates other) const {
        InputStates r;
        r.bits_ = bits_ | other.bits_;
        return r;
    }
    friend constexpr bool operator==(InputStates, InputStates) = default;

private:
    std::uint64_t bits_ = 0;
};

// Buttons 1 to 32, the set play removes when it starts.
inline constexpr InputStates kButtonStates = [] {
    InputStates s;
    for (int b = 1; b <= 32; ++b) s.Add(ButtonState(b));
    return s;
}();

// Up to three keys per input state; VK_NONE leaves a slot unused.
using KeyAssignment = std::array<VirtualKey, 3>;
using KeyAssignments = std::array<KeyAssignment, kInputStateCount>;

// H J K L under the right hand, the arrows or the numeric pad steer, whichever the
// player is used to; Z and X under the left hand fire guns and shells. Button 9 is
// bound but nothing acts on it.
inline constexpr KeyAssignments kDefaultKeyAssignments = [] {
    KeyAssignments a{};
    a[isUp] = {VK_K, VK_UP, VK_NUMPAD8};
    a[isDown] = {VK_J, VK_DOWN, VK_NUMPAD2};
    a[isLeft] = {VK_H, VK_LEFT, VK_NUMPAD4};
    a[isRight] = {VK_L, VK_RIGHT, VK_NUMPAD6};
    a[isButton1] = {VK_Z, VK_SPACE, VK_NONE};
    a[isButton2] = {VK_X, VK_RETURN, VK_NONE};
    a[isButton9] = {VK_F2, VK_NONE, VK_NONE};
    return a;
}();

// Which virtual keys are held.
class KeyStates {
public:
    // Throws std::out_of_range for a code outside 1..255.
    void Set(VirtualKey key, bool down);
    bool IsDown(VirtualKey key) const;
    void Clear() { down_.fill(false); }
    // Every key held in either table is held here.
    void Merge(const KeyStates& other);

private:
    std::array<bool, kVirtualKeyCount> down_{};
};

// A stick's axes run from -kStickRange (left, up) to +kStickRange (right, down);
// within kStickDeadZone of the centre an axis counts as centred.
inline constexpr int kStickRange = 1000;
inline constexpr int kStickDeadZone = 50;

struct StickReading {
    int x = 0;  // -kStickRange..kStickRange
    int y = 0;
    std::uint32_t buttons = 0;  // bit k: button k + 1 held
};

// A raw axis value of SDL's -32768..32767 on the stick's scale.
int ScaleStickAxis(int raw);
InputStates StatesFromStick(const StickReading& stick);

// The virtual key of an SDL key code (SDL_Keycode), VK_NONE for keys the game has no
// code for. The one translation for both the polled keyboard and key events.
VirtualKey VirtualKeyFromSdl(int sdlKeycode);

// Where Update reads the player's hands from.
class InputDevices {
public:
    virtual ~InputDevices() = default;
    virtual void Read(KeyStates& keys, StickReading& stick) = 0;
};

// SDL's keyboard plus the first game controller (or plain joystick) plugged in; a
// stick plugged in later is picked up by a later read. The event loop must pump SDL.
std::unique_ptr<InputDevices> OpenSdlInputDevices();

class DXInput {
public:
    // Without devices the key table and the stick change only through SetKeyDown and
    // SetStick, which is how tests and scripted runs drive the game.
    explicit DXInput(std::unique_ptr<InputDevices> devices = nullptr);
    ~DXInput();
    DXInput(const DXInput&) = delete;
    DXInput& operator=(const DXInput&) = delete;

    const KeyAssignment& KeyAssignmentOf(InputState state) const { return assignments_[state]; }
    void SetKeyAssignment(InputState state, const KeyAssignment& keys) { assignments_[state] = keys; }

    // A key held by hand stays held through every Update until it is released by hand,
    // whatever the real keyboard says meanwhile: a scripted key acts in a window as it
    // does in a run without one.
    void SetKeyDown(VirtualKey key, bool down) {
        byHand_.Set(key, down);
        keys_.Set(key, down);
    }
    bool KeyDown(VirtualKey key) const { return keys_.IsDown(key); }
    void SetStick(const StickReading& stick) { stick_ = stick; }
    // The devices Update reads, handed over (to be read through something else) and put back.
    std::unique_ptr<InputDevices> TakeDevices() { return std::move(devices_); }
    void SetDevices(std::unique_ptr<InputDevices> devices) { devices_ = std::move(devices); }

    // Reads the devices and works out the states anew; removed states come back
    // here if their keys are still held.
    void Update();
    InputStates States() const { return states_; }
    void RemoveState(InputState state) { states_.Remove(state); }
    void RemoveStates(InputStates states) { states_.Remove(states); }

private:
    std::unique_ptr<InputDevices> devices_;
    KeyAssignments assignments_ = kDefaultKeyAssignments;
    KeyStates keys_;
    KeyStates byHand_;
    StickReading stick_;
    InputStates states_;
};

}  // namespace kv
