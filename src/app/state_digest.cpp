// The host's digest of what it decides, and a member's check of its own world against it.
#include <algorithm>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "app/main_form.h"
#include "platform/clock.h"
#include "world/item.h"
#include "world/milunit.h"
#include "world/rounding.h"
#include "world/unit_types.h"

namespace kv {

namespace {

class Fnv32 {
public:
    void Add(std::int32_t value) {
        const auto u = static_cast<std::uint32_t>(value);
        for (int shift = 0; shift < 32; shift += 8) {
            hash_ ^= (u >> shift) & 0xFFU;
            hash_ *= 16777619U;
        }
    }
    std::int32_t Value() const { return static_cast<std::int32_t>(hash_); }

private:
    std::uint32_t hash_ = 2166136261U;
};

// How often the error log hears of differences from the host's digests.
constexpr std::uint64_t DesyncLogEveryMs = 60000;

}  // namespace

StateDigestMessage TMainForm::MakeStateDigest() const {
    std::vector<std::tuple<std::int32_t, std::int32_t, std::int32_t>> units;                // owner, hit points, score
    std::vector<std::tuple<std::int32_t, std::int32_t, std::int32_t, std::int32_t>> items;  // number, kind, x, y
    for (int i = 0; i < SpriteEngine.Count(); ++i) {
        const TSprite& sprite = SpriteEngine.Item(i);
        if (sprite.IsDead()) continue;
        if (const auto* unit = dynamic_cast<const TMilunit*>(&sprite)) {
            // A copy just announced takes its type's hit points on its first move: counted
            // so already, it agrees with the host's copy, which may have moved since.
            const UnitTypeRow* row = unit->SetUpDone ? nullptr : FindUnitType(unit->TypeId);
            const std::int32_t hitPoints = row ? row->HitPoints : unit->HitPoints;
            if (hitPoints > 0) units.emplace_back(unit->OwnerId, hitPoints, unit->OwnerScore);
        } else if (const auto* item = dynamic_cast<const TItem*>(&sprite)) {
            items.emplace_back(item->ItemNo, item->Kind, RoundHalfEven(item->PosX), RoundHalfEven(item->PosY));
        }
    }
    std::sort(units.begin(), units.end());
    std::sort(items.begin(), items.end());
    StateDigestMessage m;
    m.HostFrame = FrameCount;
    m.JapanOccupation = Census.JapanOccupation;
    m.AlliedOccupation = Census.AlliedOccupation;
    Fnv32 hitPoints, scores, placed;
    for (const auto& [owner, hp, score] : units) {
        hitPoints.Add(owner);
        hitPoints.Add(hp);
        scores.Add(owner);
        scores.Add(score);
    }
    for (const auto& [number, kind, x, y] : items) {
        placed.Add(number);
        placed.Add(kind);
        placed.Add(x);
        placed.Add(y);
    }
    m.Units = static_cast<std::int32_t>(units.size());
    m.HitPointsDigest = hitPoints.Value();
    m.ScoresDigest = scores.Value();
    m.Items = static_cast<std::int32_t>(items.size());
    m.ItemsDigest = placed.Value();
    return m;
}

void TMainForm::RepeatHurtUnitsHitPoints() {
    if (!lobby_) return;
    for (int i = 0; i < SpriteEngine.Count(); ++i) {
        const auto* unit = dynamic_cast<const TMilunit*>(&SpriteEngine.Item(i));
        // Only what a record can reach: the first unit of its owner, set up and alive.
        if (!unit || unit->IsDead() || !unit->SetUpDone || unit->HitPoints <= 0) continue;
        if (FindUnit(unit->OwnerId) != unit) continue;
        const UnitTypeRow* row = FindUnitType(unit->TypeId);
        if (row && row->HitPoints != unit->HitPoints) lobby_->SendHitPoints(unit->HitPoints, unit->OwnerId, false);
    }
}

void TMainForm::CompareStateDigest(const StateDigestMessage& host) {
    // A host sends one every StateDigestTicks; one that sends them faster gets no more
    // lines into the report than that.
    if (lastDigestFrame_ && FrameCount - *lastDigestFrame_ < StateDigestTicks / 2) return;
    // A newcomer is still being told of the units and items already there: its first
    // digests would find what it has not heard of yet, not a world that parted.
    if (FrameCount < StateDigestTicks) return;
    // A member that took over says the hurt units' hit points again once it has settled
    // in: until then its digests may find what records lost with the old host left.
    if (SessionHost() != HostSeen || (HostChangedFrame && FrameCount - *HostChangedFrame < StateDigestTicks)) return;
    lastDigestFrame_ = FrameCount;
    const StateDigestMessage own = MakeStateDigest();
    std::string differences;
    const auto check = [&](const char* name, std::int32_t theirs, std::int32_t ours) {
        if (theirs == ours) return;
        if (!differences.empty()) differences += "; ";
        differences += std::string(name) + ": host " + std::to_string(theirs) + ", here " + std::to_string(ours);
    };
    // Until the host's census has come, a newcomer holds no occupation scores to compare.
    if (Census.OccupationHeard) {
        check("Japanese occupation", host.JapanOccupation, own.JapanOccupation);
        check("Allied occupation", host.AlliedOccupation, own.AlliedOccupation);
    }
    check("living units", host.Units, own.Units);
    check("hit points digest", host.HitPointsDigest, own.HitPointsDigest);
    check("scores digest", host.ScoresDigest, own.ScoresDigest);
    check("items", host.Items, own.Items);
    check("items digest", host.ItemsDigest, own.ItemsDigest);
    if (differences.empty()) return;
    ++DesyncCount;
    const std::string line = "At the host's tick " + std::to_string(host.HostFrame) + " (this machine's tick " +
                             std::to_string(FrameCount) + ") the host's state digest differs: " + differences;
    const std::filesystem::path report = DesyncReportFile.empty() ? Files().Writable("desync-report.txt")
                                                                  : DesyncReportFile;
    {
        std::ofstream out(report, std::ios::binary | std::ios::app);
        out << DateTimeStamp() << " : " << line << "\r\n";
    }
    const std::uint64_t now = App().Now();
    if (desyncLoggedAt_ && now - *desyncLoggedAt_ < DesyncLogEveryMs) return;
    desyncLoggedAt_ = now;
    LogError(line + " (every difference is in " + report.string() + "; this log says it once a minute)");
}

}  // namespace kv
