// The game's message records: what players share during play, as plain structs, and
// their exact byte layouts on the wire. Encoding and decoding only; what a record does
// to the world is the receiver's business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "platform/session.h"
#include "world/geometry.h"

namespace kv {

// The int32 at offset 0 of every record. Kinds 1, 2 and 4 are retired and carry nothing.
enum NetMessageKind : std::int32_t {
    nmChat = 0,
    nmUnitAnnounce = 3,
    nmHitPoints = 5,
    nmItem = 6,
    nmAmmo = 7,
    nmScoreChange = 8,
    nmNotice = 9,
    nmUnitState = 10,
    nmOccupation = 11,
    nmStateDigest = 12,
};

// Size of both unit records.
inline constexpr std::size_t UnitRecordSize = 236;
// Size of a text record around its text: kind, length, terminator, reserved.
inline constexpr std::size_t TextRecordOverhead = 12;

// The longest texts the game makes, in characters; a received text is cut to its kind's.
// A chat line is typed, thirty keys at most.
inline constexpr std::size_t ChatLineLimit = 30;
// A notice is a kill report at its longest: two names of the longest a player can take,
// "が" between them and the longest ending, the direct hit's (26 characters).
inline constexpr std::size_t NoticeLimit = 2 * SessionMaxNameBytes + 1 + 26;

// A received record we refuse: too short, an unknown kind, or values no peer sends.
class MessageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A chat line (nmChat). Text is UTF-8 here and CP932 on the wire.
struct ChatMessage {
    std::string Text;
    friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

// A system notice (nmNotice): kill reports, the host's announcement.
struct NoticeMessage {
    std::string Text;
    friend bool operator==(const NoticeMessage&, const NoticeMessage&) = default;
};

// The unit fields both unit records carry, named as the unit names them.
struct UnitRecord {
    std::int32_t X = 0;  // PosX, rounded
    std::int32_t Y = 0;  // PosY, rounded
    std::int32_t Z = 0;  // DrawZ
    bool Visible = false;
    std::int32_t PhaseTimer = 0;
    std::int32_t OwnerId = 0;
    std::int32_t LifeState = 0;
    bool GunFiring = false;
    Trajectory Course;
    std::int32_t Angle = 0;
    bool Turning = false;
    std::int32_t HitPoints = 0;
    std::int32_t SmokeTimer = 0;
    float TopSpeed = 0.0f;
    float Throttle = 0.0f;
    float TurnFactor = 0.0f;
    std::int32_t CentreX = 0;
    std::int32_t CentreY = 0;
    std::int32_t MoveTicks = 0;
    std::uint16_t ControlFlags = 0;
    friend bool operator==(const UnitRecord&, const UnitRecord&) = default;
};

// Creates the sender's unit where it does not exist yet (nmUnitAnnounce).
struct UnitAnnounceMessage {
    UnitRecord Unit;
    std::int32_t UnitChoice = 0;  // 0..3 of the start-up list; the receiver copes with others
    std::int32_t OwnerScore = 0;
    friend bool operator==(const UnitAnnounceMessage&, const UnitAnnounceMessage&) = default;
};

// The sender's unit as it is now (nmUnitState).
struct UnitStateMessage {
    UnitRecord Unit;
    std::int32_t AimOffsetX = 0;
    std::int32_t AimOffsetY = 0;
    friend bool operator==(const UnitStateMessage&, const UnitStateMessage&) = default;
};

// Sets a unit's hit points (nmHitPoints).
struct HitPointsMessage {
    std::int32_t HitPoints = 0;
    bool PickUp = false;  // from a health item
    std::int32_t OwnerId = 0;
    friend bool operator==(const HitPointsMessage&, const HitPointsMessage&) = default;
};

// An item appears, is confirmed, or is gone (nmItem).
struct ItemMessage {
    std::int32_t ItemKind = 0;
    std::int32_t X = 0;
    std::int32_t Y = 0;
    std::int32_t ItemNo = 0;
    bool Present = false;
    friend bool operator==(const ItemMessage&, const ItemMessage&) = default;
};

// Sets a unit's stores (nmAmmo); Rounds goes to all of its guns.
struct AmmoMessage {
    std::int32_t Shells = 0;
    std::int32_t Bombs = 0;
    std::int32_t Rounds = 0;
    bool PickUp = false;  // from an item
    std::int32_t OwnerId = 0;
    friend bool operator==(const AmmoMessage&, const AmmoMessage&) = default;
};

// Adds Change to a player's personal score (nmScoreChange).
struct ScoreChangeMessage {
    std::int32_t Change = 0;
    std::int32_t OwnerId = 0;
    friend bool operator==(const ScoreChangeMessage&, const ScoreChangeMessage&) = default;
};

// Both sides' occupation scores (nmOccupation).
struct OccupationMessage {
    std::int32_t JapanOccupation = 0;
    std::int32_t AlliedOccupation = 0;
    friend bool operator==(const OccupationMessage&, const OccupationMessage&) = default;
};

// What the host has decided, as its world holds it now (nmStateDigest), sent every
// 250 ticks so that every member can check its own against it. A digest is the 32-bit
// FNV-1a of the values in owner (or item number) order, as StateDigestOf makes it.
struct StateDigestMessage {
    std::int32_t HostFrame = 0;  // the host's play tick count
    std::int32_t JapanOccupation = 0;
    std::int32_t AlliedOccupation = 0;
    std::int32_t Units = 0;            // living units
    std::int32_t HitPointsDigest = 0;  // their owners and hit points
    std::int32_t ScoresDigest = 0;     // their owners and owners' scores
    std::int32_t Items = 0;            // items lying on the map
    std::int32_t ItemsDigest = 0;      // their numbers, kinds and places
    friend bool operator==(const StateDigestMessage&, const StateDigestMessage&) = default;
};

// One record of any kind.
using NetMessage =
    std::variant<ChatMessage, UnitAnnounceMessage, HitPointsMessage, ItemMessage, AmmoMessage, ScoreChangeMessage,
                 NoticeMessage, UnitStateMessage, OccupationMessage, StateDigestMessage>;

// The kind a record travels as.
NetMessageKind KindOf(const NetMessage& message);

// The record's bytes, exactly its kind's size; reserved bytes are zero. Throws
// MessageError only for a text too long for its length field.
std::vector<std::uint8_t> EncodeMessage(const NetMessage& message);

// Reads a record as it came off the session. Throws MessageError for anything we
// refuse (see messages.cpp for the list); bytes beyond the kind's size are ignored.
// A text comes out made safe (SafeText) and cut to ChatLineLimit or NoticeLimit.
NetMessage DecodeMessage(std::span<const std::uint8_t> bytes);

// The announce a player sends on joining or respawning. OwnerId is filled for
// completeness; receivers take the sender's number instead.
UnitAnnounceMessage JoinUnitAnnounce(std::int32_t ownerId, std::int32_t unitChoice, std::int32_t score);

}  // namespace kv
