// What one record costs to build and to read back, kind by kind. The unit state goes
// out on every change of a player's keys, so it is the one that counts.
#include <benchmark/benchmark.h>

#include <vector>

#include "net/messages.h"

namespace kv {
namespace {

UnitRecord MovingUnit() {
    UnitRecord unit = JoinUnitAnnounce(7, 0, 0).Unit;
    unit.Throttle = 0.75f;
    unit.Course = StepTrajectory(unit.Course, 20);
    return unit;
}

NetMessage SampleOf(NetMessageKind kind) {
    switch (kind) {
    case nmChat: return ChatMessage{"隼（日本軍）、離陸します"};
    case nmNotice: return NoticeMessage{"Spitfire mkⅠ（連合軍）が撃墜されました"};
    case nmUnitAnnounce: return JoinUnitAnnounce(7, 0, 12);
    case nmUnitState: return UnitStateMessage{MovingUnit(), 14, -21};
    case nmHitPoints: return HitPointsMessage{150, false, 7};
    case nmItem: return ItemMessage{2, 4000, 5000, 1234, true};
    case nmAmmo: return AmmoMessage{30, 1, 500, true, 7};
    case nmScoreChange: return ScoreChangeMessage{-1, 7};
    case nmOccupation: return OccupationMessage{120, 80};
    case nmStateDigest: return StateDigestMessage{2500, 120, 80, 4, 0x1234567, -0x7654321, 2, 0x2468ace};
    }
    return OccupationMessage{};
}

void BM_EncodeDecode(benchmark::State& state) {
    const NetMessage message = SampleOf(static_cast<NetMessageKind>(state.range(0)));
    for (auto _ : state) {
        const std::vector<std::uint8_t> bytes = EncodeMessage(message);
        NetMessage back = DecodeMessage(bytes);
        benchmark::DoNotOptimize(back);
    }
}
BENCHMARK(BM_EncodeDecode)
    ->ArgName("kind")
    ->Arg(nmChat)
    ->Arg(nmUnitAnnounce)
    ->Arg(nmHitPoints)
    ->Arg(nmItem)
    ->Arg(nmAmmo)
    ->Arg(nmScoreChange)
    ->Arg(nmNotice)
    ->Arg(nmUnitState)
    ->Arg(nmOccupation);

}  // namespace
}  // namespace kv
