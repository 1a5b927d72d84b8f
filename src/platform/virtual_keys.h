// Key codes as the game's key handlers know them: the Windows virtual-key numbering.
// The game logic compares keys against these (a chat line types the codes of letters,
// digits and the space bar as characters), so every platform translates its own keys into
// this one numbering.
#pragma once

namespace kv {

using VirtualKey = int;  // 1..255; 0 means "no key"

// Windows gives no key the code 0, so a zero-initialised VirtualKey equals this and no other
// constant here.
inline constexpr VirtualKey VK_NONE = 0x00;

// From here on most names are also macros in the Windows headers. Where those come first, the
// preprocessor turns the names below into numbers and the declarations no longer compile.
inline constexpr VirtualKey VK_BACK = 0x08;
inline constexpr VirtualKey VK_TAB = 0x09;
inline constexpr VirtualKey VK_CLEAR = 0x0C;
inline constexpr VirtualKey VK_RETURN = 0x0D;
// Shift, Control and Alt carry no side: these are the codes Windows uses for either the left or
// the right key.
inline constexpr VirtualKey VK_SHIFT = 0x10;
inline constexpr VirtualKey VK_CONTROL = 0x11;
inline constexpr VirtualKey VK_MENU = 0x12;  // Alt
inline constexpr VirtualKey VK_PAUSE = 0x13;
inline constexpr VirtualKey VK_CAPITAL = 0x14;
inline constexpr VirtualKey VK_ESCAPE = 0x1B;
// Equal to the ASCII space, which lets it be typed as a character; the navigation codes after it
// overlap ASCII punctuation instead, 0x25 being both VK_LEFT and '%'.
inline constexpr VirtualKey VK_SPACE = 0x20;
inline constexpr VirtualKey VK_PRIOR = 0x21;  // Page Up
inline constexpr VirtualKey VK_NEXT = 0x22;   // Page Down
inline constexpr VirtualKey VK_END = 0x23;
inline constexpr VirtualKey VK_HOME = 0x24;
// The arrows run left, up, right, down without a gap, so the order matters to code that counts
// from VK_LEFT.
inline constexpr VirtualKey VK_LEFT = 0x25;
inline constexpr VirtualKey VK_UP = 0x26;
inline constexpr VirtualKey VK_RIGHT = 0x27;
inline constexpr VirtualKey VK_DOWN = 0x28;
inline constexpr VirtualKey VK_SNAPSHOT = 0x2C;  // Print Screen
inline constexpr VirtualKey VK_INSERT = 0x2D;
inline constexpr VirtualKey VK_DELETE = 0x2E;

// Digits and letters are their own ASCII codes; capitals for the letters.
inline constexpr VirtualKey VK_0 = '0';
// The digits are consecutive, so a digit's value is the key minus VK_0: 0x37 - 0x30 = 7 for VK_7.
inline constexpr VirtualKey VK_1 = '1';
inline constexpr VirtualKey VK_2 = '2';
inline constexpr VirtualKey VK_3 = '3';
inline constexpr VirtualKey VK_4 = '4';
inline constexpr VirtualKey VK_5 = '5';
inline constexpr VirtualKey VK_6 = '6';
inline constexpr VirtualKey VK_7 = '7';
inline constexpr VirtualKey VK_8 = '8';
inline constexpr VirtualKey VK_9 = '9';
// A lower-case character is a different key in this numbering and has to be raised to a capital
// before it is compared: 'a' is 0x61, which is VK_NUMPAD1, and 'p' is 0x70, which is VK_F1.
inline constexpr VirtualKey VK_A = 'A';
inline constexpr VirtualKey VK_B = 'B';
inline constexpr VirtualKey VK_C = 'C';
inline constexpr VirtualKey VK_D = 'D';
inline constexpr VirtualKey VK_E = 'E';
inline constexpr VirtualKey VK_F = 'F';
inline constexpr VirtualKey VK_G = 'G';
inline constexpr VirtualKey VK_H = 'H';
inline constexpr VirtualKey VK_I = 'I';
inline constexpr VirtualKey VK_J = 'J';
inline constexpr VirtualKey VK_K = 'K';
inline constexpr VirtualKey VK_L = 'L';
inline constexpr VirtualKey VK_M = 'M';
inline constexpr VirtualKey VK_N = 'N';
inline constexpr VirtualKey VK_O = 'O';
inline constexpr VirtualKey VK_P = 'P';
inline constexpr VirtualKey VK_Q = 'Q';
inline constexpr VirtualKey VK_R = 'R';
inline constexpr VirtualKey VK_S = 'S';
inline constexpr VirtualKey VK_T = 'T';
inline constexpr VirtualKey VK_U = 'U';
inline constexpr VirtualKey VK_V = 'V';
inline constexpr VirtualKey VK_W = 'W';
inline constexpr VirtualKey VK_X = 'X';
inline constexpr VirtualKey VK_Y = 'Y';
inline constexpr VirtualKey VK_Z = 'Z';

// Follows straight on from VK_Z at 0x5A, so a range test for letters has to stop at VK_Z.
inline constexpr VirtualKey VK_LWIN = 0x5B;
inline constexpr VirtualKey VK_RWIN = 0x5C;
inline constexpr VirtualKey VK_APPS = 0x5D;

// Separate codes from the digit row: VK_NUMPAD7 is 0x67 and VK_7 is 0x37. Subtracting VK_NUMPAD0
// gives the digit.
inline constexpr VirtualKey VK_NUMPAD0 = 0x60;
inline constexpr VirtualKey VK_NUMPAD1 = 0x61;
inline constexpr VirtualKey VK_NUMPAD2 = 0x62;
inline constexpr VirtualKey VK_NUMPAD3 = 0x63;
inline constexpr VirtualKey VK_NUMPAD4 = 0x64;
inline constexpr VirtualKey VK_NUMPAD5 = 0x65;
inline constexpr VirtualKey VK_NUMPAD6 = 0x66;
inline constexpr VirtualKey VK_NUMPAD7 = 0x67;
inline constexpr VirtualKey VK_NUMPAD8 = 0x68;
inline constexpr VirtualKey VK_NUMPAD9 = 0x69;
inline constexpr VirtualKey VK_MULTIPLY = 0x6A;
inline constexpr VirtualKey VK_ADD = 0x6B;
// 0x6C is passed over, so the operator keys are not one unbroken run.
inline constexpr VirtualKey VK_SUBTRACT = 0x6D;
inline constexpr VirtualKey VK_DECIMAL = 0x6E;
inline constexpr VirtualKey VK_DIVIDE = 0x6F;

// Function key n is VK_F1 + n - 1; F12 is 0x70 + 11 = 0x7B.
inline constexpr VirtualKey VK_F1 = 0x70;
inline constexpr VirtualKey VK_F2 = 0x71;
inline constexpr VirtualKey VK_F3 = 0x72;
inline constexpr VirtualKey VK_F4 = 0x73;
inline constexpr VirtualKey VK_F5 = 0x74;
inline constexpr VirtualKey VK_F6 = 0x75;
inline constexpr VirtualKey VK_F7 = 0x76;
inline constexpr VirtualKey VK_F8 = 0x77;
inline constexpr VirtualKey VK_F9 = 0x78;
inline constexpr VirtualKey VK_F10 = 0x79;
inline constexpr VirtualKey VK_F11 = 0x7A;
inline constexpr VirtualKey VK_F12 = 0x7B;

inline constexpr VirtualKey VK_NUMLOCK = 0x90;
inline constexpr VirtualKey VK_SCROLL = 0x91;

// Punctuation keys, named after their place on a US keyboard.
inline constexpr VirtualKey VK_OEM_1 = 0xBA;       // ;:
// Unlike letters and digits, punctuation codes are not the characters' ASCII values: '.' is 0x2E,
// which here is VK_DELETE, while its key is 0xBE.
inline constexpr VirtualKey VK_OEM_PLUS = 0xBB;    // =+
inline constexpr VirtualKey VK_OEM_COMMA = 0xBC;   // ,<
inline constexpr VirtualKey VK_OEM_MINUS = 0xBD;   // -_
inline constexpr VirtualKey VK_OEM_PERIOD = 0xBE;  // .>
inline constexpr VirtualKey VK_OEM_2 = 0xBF;       // /?
inline constexpr VirtualKey VK_OEM_3 = 0xC0;       // `~
// The codes jump from 0xC0 to 0xDB here, so the punctuation keys form two runs and cannot be
// covered by one range.
inline constexpr VirtualKey VK_OEM_4 = 0xDB;       // [{
inline constexpr VirtualKey VK_OEM_5 = 0xDC;       // \|
inline constexpr VirtualKey VK_OEM_6 = 0xDD;       // ]}
inline constexpr VirtualKey VK_OEM_7 = 0xDE;       // '"

// One more than the highest code, 255, so a table of this size can be indexed by the key itself,
// with slot 0 for VK_NONE. VirtualKey is a plain int, so the type does not keep an index within
// that range.
inline constexpr int kVirtualKeyCount = 256;

}  // namespace kv
