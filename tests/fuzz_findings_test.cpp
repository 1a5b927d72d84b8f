// Inputs the fuzzers (fuzzers/, ./fuzz) found doing harm, kept as tests once fixed; each
// names its harness and what the input did.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define KV_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KV_ASAN 1
#endif
#endif
#ifdef KV_ASAN
// The sanitizer's own hook on every allocation that succeeds.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

#include "net/lobby.h"
#include "net/messages.h"
#include "platform/asset_files.h"
#include "platform/image_list.h"
#include "platform/inprocess_session.h"
#include "platform/sound.h"
#include "support/bus_machine.h"
#include "support/main_form_fixture.h"
#include "support/png_fixture.h"
#include "world/item.h"
#include "world/milunit.h"

namespace kv {
namespace {

using Machine = test::BusMachine;

struct Battle : ::testing::Test {
    TApplication app;
    InProcessBus bus;
    std::unique_ptr<Machine> host;
    std::unique_ptr<Machine> guest;

    void SetUp() override {
        host = std::make_unique<Machine>(app, bus, "A", 0);
        Pump();
        guest = std::make_unique<Machine>(app, bus, "B", 1);
        Pump();
    }
    void TearDown() override {
        guest.reset();
        host.reset();
    }
    void Pump() {
        for (int round = 0; round < 6; ++round) {
            if (host) host->lobby.Poll();
            if (guest) guest->lobby.Poll();
        }
    }
};

// game_records_fuzz: a unit state whose move count lies far below the count of the copy it
// goes to had the receiver replay every move in between, up to 2^32 of them for a count
// of -2^31 after one of 2^31-1: one record from any player froze every other machine. A
// state that far behind is no lag a real peer has; it is beyond what a tick may replay
// for one sender, and the unit stands where the record put it.
TEST_F(Battle, AUnitStateFarBehindTheCopyIsTakenAsItIs) {
    TMilunit* copy = host->Form().FindUnit(guest->Id());
    ASSERT_NE(copy, nullptr);
    for (int tick = 0; tick < 3; ++tick) host->Form().DXTimerTimer();
    UnitStateMessage state;
    state.Unit = JoinUnitAnnounce(guest->Id(), 1, 0).Unit;
    state.Unit.X = 4500;
    state.Unit.Y = 4500;
    state.Unit.Throttle = 0.5f;
    state.Unit.MoveTicks = copy->MoveTicks - 1'000'000;
    host->lobby.DXPlayMessage(static_cast<std::uint32_t>(guest->Id()), EncodeMessage(state));
    EXPECT_EQ(copy->PosX, 4500);
    EXPECT_EQ(copy->PosY, 4500);
    EXPECT_EQ(copy->MoveTicks, state.Unit.MoveTicks);
}

// game_records_fuzz: an item the host places at x = -2^31 (any int32 is a position the
// record can carry) put its picture at that screen column, and the next frame's clipping
// overflowed (surface.cpp, "sx -= x"). Whatever a record says, the frame is drawn and the
// item lies where it was put.
TEST_F(Battle, AnItemAtTheFarEndOfTheCoordinatesIsDrawnWithoutOverflow) {
    constexpr std::int32_t far = std::numeric_limits<std::int32_t>::min();
    guest->lobby.DXPlayMessage(static_cast<std::uint32_t>(host->Id()),
                               EncodeMessage(ItemMessage{2, far, 100, 5, true}));
    guest->Form().DXTimerTimer();
    const TItem* item = nullptr;
    for (int i = 0; i < guest->Form().SpriteEngine.Count(); ++i)
        if (const auto* it = dynamic_cast<const TItem*>(&guest->Form().SpriteEngine.Item(i)); it && it->ItemNo == 5)
            item = it;
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->PosX, far);
}

// A RIFF WAVE of 8-bit mono PCM whose data chunk claims `claimed` bytes and holds `samples`.
std::vector<std::uint8_t> Wave(std::uint32_t samples, std::uint32_t claimed) {
    std::vector<std::uint8_t> wav;
    auto text = [&](const char* t) {
        for (int i = 0; i < 4; ++i) wav.push_back(static_cast<std::uint8_t>(t[i]));
    };
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) wav.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    auto u16 = [&](std::uint16_t v) {
        for (int i = 0; i < 2; ++i) wav.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    text("RIFF");
    u32(36 + samples);
    text("WAVE");
    text("fmt ");
    u32(16);
    u16(1);  // PCM
    u16(1);  // mono
    u32(11025);
    u32(11025);
    u16(1);
    u16(8);
    text("data");
    u32(claimed);
    wav.insert(wav.end(), samples, std::uint8_t{128});
    return wav;
}

// wave_list_fuzz: a 396-byte music list whose second recording's data chunk claimed
// 2,818,572,352 bytes while holding 64 made the sound device ask for all of them at once
// (Mix_LoadWAV_RW from TDXWaveList::Load): a replaced "DefMusic.dxw" could take the
// program's memory. A recording that claims more than it holds is refused like any other
// that cannot be decoded, and the old list stays.
TEST(WaveListFinding, ARecordingClaimingMoreDataThanItHoldsIsRefused) {
    DXSound device;
    TDXWaveList list(device);
    list.Load({{"blip", false, 1, Wave(64, 64)}});
    if (!device.Audible()) GTEST_SKIP() << "no audio device, so recordings are not decoded";
    try {
        list.Load({{"blip", false, 1, Wave(64, 64)}, {"MUSIC1", true, 0, Wave(64, 64u << 20)}});
        FAIL() << "a recording claiming 64 MB in 64 bytes loaded";
    } catch (const SoundError& e) {
        EXPECT_NE(std::string(e.what()).find("MUSIC1"), std::string::npos) << e.what();
    }
    EXPECT_EQ(list.Count(), 1);
}

// The largest single allocation the load may make: the crafted picture's own bytes and
// the decoder's small buffers are far below it, a surface of the claimed size far above.
constexpr std::size_t kMostOneAllocation = 64u << 20;
// The address space the loading process may have without a sanitizer: a few hundred MB.
constexpr rlim_t kAddressSpace = rlim_t{512} << 20;

#ifdef KV_ASAN
void RefuseLargeAllocations(const volatile void*, std::size_t size) {
    if (size > kMostOneAllocation) _exit(3);
}
#endif

// image_list_fuzz: an image list whose "MAP" picture claims 65,535 x 65,535 pixels in a
// PNG of a few hundred bytes had the decoder ask for 0x4000000048 bytes (IMG_LoadPNG_RW,
// from TDXImageList::LoadFromRecords); a loaded copy took 4.2 GB before failing. The
// claim is judged from the header before anything is decoded: the list is refused with a
// message naming the picture, and the load never asks for much memory. It runs in a
// child held to a few hundred MB of address space; under AddressSanitizer, which reserves
// terabytes of address space up front, such a limit cannot work, so there every
// allocation above 64 MB ends the child instead.
TEST(ImageListFinding, APictureClaimingAHugeSizeIsRefusedWithoutALargeAllocation) {
    const ImageRecord huge{"MAP", 300, 300, false, 0, test::PngClaiming(65535, 65535)};
    const std::vector<std::uint8_t> file = EncodeImageList({huge});
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(out[0]);
#ifdef KV_ASAN
        __sanitizer_install_malloc_and_free_hooks(RefuseLargeAllocations, nullptr);
#else
        const rlimit limit{kAddressSpace, kAddressSpace};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(4);
#endif
        std::string message = "(loaded)";
        int status = 1;
        try {
            TDXImageList list;
            list.LoadFromRecords(DecodeImageList(file));
        } catch (const ImageListError& e) {
            message = e.what();
            status = 0;
        } catch (const std::exception& e) {
            message = std::string("other error: ") + e.what();
        }
        (void)!write(out[1], message.data(), message.size());
        _exit(status);
    }
    close(out[1]);
    std::string message;
    char chunk[512];
    for (ssize_t got; (got = read(out[0], chunk, sizeof chunk)) > 0;)
        message.append(chunk, static_cast<std::size_t>(got));
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the loading process died of signal " << WTERMSIG(status);
    ASSERT_NE(WEXITSTATUS(status), 3) << "the load asked for more than " << kMostOneAllocation << " bytes at once";
    ASSERT_EQ(WEXITSTATUS(status), 0) << message;
    EXPECT_NE(message.find("\"MAP\""), std::string::npos) << message;
    EXPECT_NE(message.find("65535 x 65535"), std::string::npos) << message;
}

}  // namespace
}  // namespace kv
