/*
 * Checks how held keys and a stick reading become the set of game states that DXInput reports.
 * Keys set by hand, and those read from an optional InputDevices object, take effect at Update,
 * which builds the set that States returns; the tests therefore call Update after each change
 * before they look. RemoveState and RemoveStates edit only that finished set. The conversions from
 * SDL key codes and raw stick values are tested separately as plain functions.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <SDL_keycode.h>

#include "platform/input.h"

namespace kv {
namespace {

TEST(InputTest, AnyOfAStatesKeysHoldsIt) {
    struct Case {
        VirtualKey key;
        InputStates expected;
    };
    const Case cases[] = {
        {VK_K, {isUp}},
        {VK_UP, {isUp}},
        {VK_NUMPAD8, {isUp}},
        {VK_J, {isDown}},
        {VK_DOWN, {isDown}},
        {VK_NUMPAD2, {isDown}},
        {VK_H, {isLeft}},
        {VK_LEFT, {isLeft}},
        {VK_NUMPAD4, {isLeft}},
        {VK_L, {isRight}},
        {VK_RIGHT, {isRight}},
        {VK_NUMPAD6, {isRight}},
        {VK_Z, {isButton1}},
        {VK_SPACE, {isButton1}},
        {VK_X, {isButton2}},
        {VK_RETURN, {isButton2}},
        {VK_F2, {isButton9}},
        {VK_V, {}},
        {VK_B, {}},
        {VK_ESCAPE, {}},
    };
    DXInput input;
    // One DXInput serves all rows. The release at the end of a row is seen only by the next
    // Update, so a key that stuck would appear as an extra state in the next row's exact
    // comparison.
    for (const Case& c : cases) {
        input.SetKeyDown(c.key, true);
        input.Update();
        EXPECT_EQ(input.States(), c.expected) << "key " << c.key;
        input.SetKeyDown(c.key, false);
    }
    input.Update();
    EXPECT_TRUE(input.States().Empty());
}

// Releasing one key must not clear the state outright: it is the union of its keys, so with B up
// and M still down the state remains, and only the last release ends it.
TEST(InputTest, AStateStaysHeldWhileAnyOfItsKeysIs) {
    DXInput input;
    input.SetKeyAssignment(isButton3, {VK_B, VK_N, VK_M});
    input.SetKeyDown(VK_B, true);
    input.SetKeyDown(VK_M, true);
    input.Update();
    EXPECT_TRUE(input.States().Has(isButton3));
    input.SetKeyDown(VK_B, false);
    input.Update();
    EXPECT_TRUE(input.States().Has(isButton3)) << "M is still held";
    input.SetKeyDown(VK_M, false);
    input.Update();
    EXPECT_FALSE(input.States().Has(isButton3));
}

TEST(InputTest, KeyCodesOutsideTheTableAreRefused) {
    DXInput input;
    // VK_NONE is also what VirtualKeyFromSdl returns for a key it does not map, so a caller must
    // filter it out before passing the result on to SetKeyDown.
    EXPECT_THROW(input.SetKeyDown(VK_NONE, true), std::out_of_range);
    EXPECT_THROW(input.SetKeyDown(256, true), std::out_of_range);
    EXPECT_THROW(input.SetKeyDown(-1, true), std::out_of_range);
}

TEST(InputTest, RemovedStatesComeBackWithTheNextUpdate) {
    DXInput input;
    input.SetKeyDown(VK_UP, true);
    input.SetKeyDown(VK_SPACE, true);
    input.SetKeyDown(VK_F2, true);
    input.Update();
    // Removal leaves the keys themselves alone. It hides a state until the next Update builds the
    // set again from what is still held.
    input.RemoveState(isUp);
    EXPECT_EQ(input.States(), (InputStates{isButton1, isButton9}));
    input.RemoveStates(kButtonStates);
    EXPECT_TRUE(input.States().Empty());
    input.Update();
    EXPECT_EQ(input.States(), (InputStates{isUp, isButton1, isButton9})) << "the keys are still held";
}

// Several SDL keys may share one virtual key, as both Enter keys and both Shift keys do. The last
// row works out to 98 - 97 + 65 = 66, the code of VK_B; passing SDL codes through unchanged would
// wrongly accept it.
TEST(InputTest, SdlKeysMapToVirtualKeys) {
    struct Case {
        SDL_Keycode sdl;
        VirtualKey expected;
    };
    const Case cases[] = {
        {SDLK_a, VK_A},           {SDLK_k, VK_K},
        {SDLK_z, VK_Z},           {SDLK_0, VK_0},
        {SDLK_9, VK_9},           {SDLK_SPACE, VK_SPACE},
        {SDLK_RETURN, VK_RETURN}, {SDLK_KP_ENTER, VK_RETURN},
        {SDLK_ESCAPE, VK_ESCAPE}, {SDLK_BACKSPACE, VK_BACK},
        {SDLK_LEFT, VK_LEFT},     {SDLK_UP, VK_UP},
        {SDLK_RIGHT, VK_RIGHT},   {SDLK_DOWN, VK_DOWN},
        {SDLK_KP_0, VK_NUMPAD0},  {SDLK_KP_2, VK_NUMPAD2},
        {SDLK_KP_8, VK_NUMPAD8},  {SDLK_KP_9, VK_NUMPAD9},
        {SDLK_F1, VK_F1},         {SDLK_F2, VK_F2},
        {SDLK_F12, VK_F12},       {SDLK_LSHIFT, VK_SHIFT},
        {SDLK_RSHIFT, VK_SHIFT},  {SDLK_RCTRL, VK_CONTROL},
        {SDLK_SLASH, VK_OEM_2},   {SDLK_AUDIOPLAY, VK_NONE},
        {SDLK_F13, VK_NONE},      {SDLK_b - 'a' + 'A', VK_NONE},  // SDL has no upper-case key codes
    };
    for (const Case& c : cases) EXPECT_EQ(VirtualKeyFromSdl(c.sdl), c.expected) << "SDL key " << c.sdl;
}

// The result is cut towards zero, not rounded: 1671 * 1000 / 32767 is about 50.996 and gives 50,
// while 1672 gives 51. Those two values straddle the dead zone's edge tested below. Raw values
// beyond 16 bits are clamped to the range.
TEST(InputTest, StickAxesScaleToTheStickRange) {
    struct Case {
        int raw;
        int expected;
    };
    const Case cases[] = {
        {-32768, -1000}, {32767, 1000}, {0, 0},       {16384, 500},    {-16384, -500},
        {1671, 50},      {1672, 51},    {-1672, -51}, {-40000, -1000}, {40000, 1000},
    };
    for (const Case& c : cases) EXPECT_EQ(ScaleStickAxis(c.raw), c.expected) << c.raw;
}

// Each axis is judged alone, so a diagonal gives two states, and negative y is up. Button bits
// count from the lowest: 0b1011 has bits 0, 1 and 3 set, giving buttons 1, 2 and 4, and bit 31
// gives button 32.
TEST(InputTest, StickOutsideTheDeadZoneGivesDirections) {
    struct Case {
        StickReading stick;
        InputStates expected;
    };
    const Case cases[] = {
        {{0, 0, 0}, {}},
        {{-50, 50, 0}, {}},  // the dead zone's edge is still centred
        {{-51, 0, 0}, {isLeft}},
        {{51, 0, 0}, {isRight}},
        {{0, -51, 0}, {isUp}},
        {{0, 51, 0}, {isDown}},
        {{-1000, 1000, 0}, {isLeft, isDown}},
        {{1000, -1000, 0}, {isRight, isUp}},
        {{0, 0, 0b1011}, {isButton1, isButton2, isButton4}},
        {{0, 0, 0x80000000U}, {isButton32}},
    };
    for (const Case& c : cases) {
        DXInput input;
        input.SetStick(c.stick);
        input.Update();
        EXPECT_EQ(input.States(), c.expected) << c.stick.x << "," << c.stick.y << " buttons " << c.stick.buttons;
    }
}

TEST(InputTest, KeyboardAndStickAddUp) {
    DXInput input;
    input.SetKeyDown(VK_LEFT, true);
    input.SetStick({0, 0, 0b10});
    input.Update();
    EXPECT_EQ(input.States(), (InputStates{isLeft, isButton2}));
}

// A keyboard under the player's hands: it holds what the test says, read afresh by
// every Update, as the real one is.
class HandsOnKeyboard final : public InputDevices {
public:
    // Only a reference is kept, so the test can change the vector after handing the device over.
    // The vector must outlive the device.
    explicit HandsOnKeyboard(std::vector<VirtualKey>& held) : held_(held) {}
    void Read(KeyStates& keys, StickReading& stick) override {
        // Without clearing first, a key dropped from the vector would stay down from an earlier
        // reading.
        keys.Clear();
        for (VirtualKey key : held_) keys.Set(key, true);
        stick = {};
    }

private:
    std::vector<VirtualKey>& held_;
};

TEST(InputTest, AKeyHeldByHandStaysHeldOverARealKeyboardUntilReleasedByHand) {
    std::vector<VirtualKey> real;
    // The input takes ownership of the device. The vector is declared before it and so is
    // destroyed after it.
    DXInput input(std::make_unique<HandsOnKeyboard>(real));
    input.SetKeyDown(VK_SPACE, true);
    // The device clears its key table at every reading, so Space survives three updates only if
    // keys held by hand are kept apart from that table.
    for (int tick = 0; tick < 3; ++tick) {
        input.Update();
        EXPECT_EQ(input.States(), (InputStates{isButton1})) << "tick " << tick;
    }
    // The player's own key comes and goes beside it.
    real = {VK_LEFT};
    input.Update();
    EXPECT_EQ(input.States(), (InputStates{isButton1, isLeft}));
    real.clear();
    input.Update();
    EXPECT_EQ(input.States(), (InputStates{isButton1}));
    // Released by hand, it is gone for good; a real key of the same state still counts.
    input.SetKeyDown(VK_SPACE, false);
    input.Update();
    EXPECT_TRUE(input.States().Empty());
    // Z and Space both belong to isButton1, so this shows that the release by hand affected Space
    // alone and did not block the state.
    real = {VK_Z};
    input.Update();
    EXPECT_EQ(input.States(), (InputStates{isButton1}));
}

}  // namespace
}  // namespace kv
