// The start-up dialog as a player meets it: the built game in a real window on a virtual
// X display (Xvfb), clicked with xdotool at the controls' places. The choices made there
// must reach play and the settings file, and the start button must lead through the
// connection dialog into a session this game hosts and another machine joins.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "support/program_runner.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// What every script starts with: its arguments, the data, and the helpers.
// Run inside xvfb-run: PROGRAM WORK PORT GUESTWORK HELPERS. Prints PASS at the end, or FAIL and why.
constexpr const char* kCommon = R"SCRIPT(
set -u
unset SDL_VIDEODRIVER
export SDL_AUDIODRIVER=dummy
# The X and GL client libraries keep a few allocations until exit that are not ours.
export ASAN_OPTIONS=detect_leaks=0
program=$1 work=$2 port=$3 guestwork=$4 helpers=$5
data=$(dirname "$program")
cp "$data/img.dat" "$data/front1.map" "$data/DefMusic.dxw" "$work/"
printf '[SYSTEM]\r\nSCALE=1\r\n' >"$work/Korvastel.ini"

fail() {
    echo "FAIL: $*" >&2
    [ -n "${pid:-}" ] && kill -9 "$pid" 2>/dev/null
    [ -n "${guest:-}" ] && kill -9 "$guest" 2>/dev/null
    exit 1
}

source "$helpers"

# Waits for a window (see find_window) and prints it.
await_window() {
    eventually find_window "$@" || fail "no window '$1' appeared: $(cat "$work/out.txt")"
    echo "$found"
}

# A click at a point of the dialog's client area (no window manager: no frame around it).
click() {
    xdotool mousemove --window "$dialog" "$1" "$2" click 1
}

in_trace() { grep -q "$1" "$work/trace.jsonl" 2>/dev/null; }
await_trace() { eventually in_trace "$1" || fail "the trace never showed $1"; }
logged_in() { grep -q "$1 さんがログインしました。" "$work/netplay.log" 2>/dev/null; }

)SCRIPT";

// Run inside xvfb-run: PROGRAM WORK PORT GUESTWORK HELPERS. Prints PASS at the end, or FAIL and why.
constexpr const char* kScript = R"SCRIPT(
"$program" --name Xvfb --port "$port" --dir "$work" --trace "$work/trace.jsonl" >"$work/out.txt" 2>&1 &
pid=$!
dialog=$(await_window '起動時コンフィグレーション') || exit 1
xdotool getwindowgeometry "$dialog" | grep -q 'Geometry: 526x389' ||
    fail "the dialog is not 526 x 389: $(xdotool getwindowgeometry "$dialog")"
sleep 0.5
[ -e "$work/trace.jsonl" ] && [ -s "$work/trace.jsonl" ] && fail "play began before the start button"

click 384 48    # High Color (16 bit)
click 372 120   # window mode
click 372 192   # no background
click 264 274   # the unit list opens below itself...
click 264 347   # ...and its fourth entry is the Type 97 tank
click 88 348    # ゲーム開始（接続）

# The connection dialog: the command line's port is its default; Enter creates the session.
connection=$(await_window '接続') || exit 1
xdotool windowfocus --sync "$connection" 2>/dev/null
xdotool key --clearmodifiers Return
await_trace '"Host":true'
await_trace '"TypeId":25'

# A guest joins, and leaves as a player closing the window does once it is in.
"$program" --headless --start --join "127.0.0.1:$port" --name Guest --dir "$guestwork" --tick-ms 5 \
    >"$guestwork/out.txt" 2>&1 &
guest=$!
eventually logged_in Guest || fail "nobody could join: $(cat "$guestwork/out.txt")"
kill -TERM "$guest"
wait "$guest" || fail "the guest ended badly: $(cat "$guestwork/out.txt")"
guest=""

# The game window, captioned with the session it plays in.
game=$(await_window '^TCP/IP ： Korvastel$') || exit 1
xdotool windowfocus --sync "$game" 2>/dev/null
xdotool key Escape
eventually ended || fail "Escape did not end the game"
wait "$pid"
status=$?
[ "$status" -eq 0 ] || fail "the game ended with $status: $(cat "$work/out.txt")"

ini=$(tr -d '\r' <"$work/Korvastel.ini")
for line in 'SCALE=1' 'PLAYERNAME=Xvfb' 'FIRST=0' 'EIGHTBIT=0' 'FULLSCR=0' 'BGD=0'; do
    printf '%s\n' "$ini" | grep -qx "$line" || fail "the settings lack $line: $ini"
done
echo PASS
)SCRIPT";

// The login with a server that never answers: the wait window comes up over the dialog,
// its Abort button ends the request, the error box is acknowledged, and the dialog is
// still there to cancel.
constexpr const char* kLoginScript = R"SCRIPT(
"$program" --login --name Xvfb --dir "$work" >"$work/out.txt" 2>&1 &
pid=$!
dialog=$(await_window '起動時コンフィグレーション') || exit 1
waiting=$(await_window 'サーバーデーター送信') || exit 1
xdotool getwindowgeometry "$waiting" | grep -q 'Geometry: 311x75' ||
    fail "the wait window is not 311 x 75: $(xdotool getwindowgeometry "$waiting")"
# The error box: a real one is acknowledged with Return; where the desktop has no way of
# showing boxes (no dialog helper installed) its text comes on standard error instead.
told=""
told() {
    if grep -q 'エラー : Connection aborted on request' "$work/out.txt"; then told=printed; return 0; fi
    find_window '^Korvastel$' "$dialog" && told=box
}
# A click on a window that has only just been mapped under the pointer is now and then
# lost on a busy machine: while the wait window is still up and nothing was told, it is
# clicked again, a few times at most.
waiting_up() { xdotool search --onlyvisible --pid "$pid" 2>/dev/null | grep -qx "$waiting"; }
for attempt in 1 2 3 4 5; do
    xdotool mousemove --window "$waiting" 155 59 click 1
    patience=5 eventually told && break
    told || waiting_up || break
done
eventually told || fail "the abort was not told: $(cat "$work/out.txt")"
if [ "$told" = box ]; then
    box=$found
    xdotool windowfocus --sync "$box" 2>/dev/null
    xdotool key --clearmodifiers Return
    # A box takes every click while it is up: the dialog's turn comes once it has gone.
    box_gone() { ! xdotool search --onlyvisible --pid "$pid" 2>/dev/null | grep -qx "$box"; }
    eventually box_gone || fail "the box stayed after Return"
fi
wait_window_gone() { ! xdotool search --onlyvisible --name 'サーバーデーター送信' >/dev/null 2>&1; }
eventually wait_window_gone || fail "the wait window stayed"
kill -0 "$pid" 2>/dev/null || fail "the program ended with the aborted login: $(cat "$work/out.txt")"
click 193 348   # 中止
eventually ended || fail "中止 did not end the program"
wait "$pid"
status=$?
[ "$status" -eq 0 ] || fail "the program ended with $status: $(cat "$work/out.txt")"
[ -e "$work/netplay.log" ] && fail "play started: $(cat "$work/netplay.log")"
tr -d '\r' <"$work/Korvastel.ini" | grep -qx 'FIRST=0' || fail "the settings were not written"
echo PASS
)SCRIPT";

// Pictures that cannot be read: the dialog is up before they are read, whatever is
// wrong with them is told over it, in a box (or on standard error where no box can be
// shown), and once that is acknowledged the program ends with 1.
constexpr const char* kBrokenPicturesScript = R"SCRIPT(
printf 'not an image list' >"$work/img.dat"
"$program" --name Xvfb --dir "$work" >"$work/out.txt" 2>&1 &
pid=$!
dialog=$(await_window '起動時コンフィグレーション') || exit 1
told=""
told() {
    if grep -q 'img.dat' "$work/out.txt"; then told=printed; return 0; fi
    find_window '^Korvastel$' "$dialog" && told=box
}
eventually told || fail "the unreadable pictures were not told: $(cat "$work/out.txt")"
if [ "$told" = box ]; then
    xdotool windowfocus --sync "$found" 2>/dev/null
    xdotool key --clearmodifiers Return
fi
eventually ended || fail "the program did not end"
wait "$pid"
status=$?
[ "$status" -eq 1 ] || fail "the program ended with $status: $(cat "$work/out.txt")"
[ -e "$work/netplay.log" ] && fail "play started: $(cat "$work/netplay.log")"
echo PASS
)SCRIPT";

bool OnPath(const char* program) {
    const std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

std::uint16_t FreePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(s);
    return ntohs(address.sin_port);
}

// Runs a script after the common part under xvfb-run; its output, and whether it passed.
bool RunUnderXvfb(const char* body, const test::ProgramFolder& work, const test::ProgramFolder& guest,
                  std::string& output) {
    const fs::path script = work.Write("dialog.sh", std::string(kCommon) + body);
    const fs::path program = fs::path(KV_DATA_DIR) / "korvastel";
    const fs::path out = work.File("script_out.txt");
    // -noreset: the X server would start afresh between the dialog's window and the game's.
    // The bound is for a script that hangs; a slow machine is waited for inside it.
    const std::string command = "timeout 600 xvfb-run -a -s '-screen 0 1280x1024x24 -noreset' bash '" +
                                script.string() + "' '" + program.string() + "' '" + work.Path().string() + "' " +
                                std::to_string(FreePort()) + " '" + guest.Path().string() + "' '" + KV_TEST_SOURCE_DIR +
                                "/support/xvfb_helpers.sh' >'" + out.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(out);
    output.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return status == 0 && output.find("PASS") != std::string::npos;
}

TEST(StartDialogUnderXvfb, ChoicesClickedInTheDialogReachPlayAndTheSettings) {
    if (!OnPath("xvfb-run") || !OnPath("xdotool")) GTEST_SKIP() << "xvfb-run or xdotool is not installed";
    test::ProgramFolder work("game"), guest("guest");
    std::string output;
    EXPECT_TRUE(RunUnderXvfb(kScript, work, guest, output)) << output;
}

TEST(StartDialogUnderXvfb, TheDialogShowsBeforeThePicturesAreReadAndTheirFaultEndsTheProgram) {
    if (!OnPath("xvfb-run") || !OnPath("xdotool")) GTEST_SKIP() << "xvfb-run or xdotool is not installed";
    test::ProgramFolder work("pictures"), guest("unused");
    std::string output;
    EXPECT_TRUE(RunUnderXvfb(kBrokenPicturesScript, work, guest, output)) << output;
}

TEST(StartDialogUnderXvfb, TheWaitWindowsAbortEndsTheLoginAndTheDialogStays) {
    if (!OnPath("xvfb-run") || !OnPath("xdotool")) GTEST_SKIP() << "xvfb-run or xdotool is not installed";
    // A login server that takes the request and never answers: the kernel accepts the
    // connection into the listener's queue, and nobody reads it.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/login.cgi";
    setenv("KORVASTEL_LOGIN_URL", url.c_str(), 1);
    test::ProgramFolder work("login"), guest("unused");
    std::string output;
    const bool passed = RunUnderXvfb(kLoginScript, work, guest, output);
    unsetenv("KORVASTEL_LOGIN_URL");
    ::close(listener);
    EXPECT_TRUE(passed) << output;
}

}  // namespace
}  // namespace kv
