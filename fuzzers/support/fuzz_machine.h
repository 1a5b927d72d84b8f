// What several harnesses share: a scratch folder, message boxes that only count, a
// reader of the fuzzer's bytes, and live machines of the game joined by the in-process
// session, made once per fuzzing process and put back to a fresh battle before each
// input, so that one input never depends on the ones before it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/main_form.h"
#include "net/lobby.h"
#include "platform/application.h"
#include "platform/byte_order.h"
#include "platform/inprocess_session.h"
#include "platform/shell.h"

namespace kv::fuzz {

// A new empty folder under the temporary folder, removed with its contents.
class ScratchFolder {
public:
    explicit ScratchFolder(std::string_view prefix);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Writes bytes to a file, replacing it: the harnesses hand file readers their input.
void WriteFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Boxes nobody sees: a fuzzing run shows thousands, so they are only counted.
class CountingBoxes final : public MessageBoxes {
public:
    void Show(MessageKind, std::string_view, std::string_view) override { ++shown; }
    bool Ask(std::string_view, std::string_view) override {
        ++shown;
        return false;
    }
    int shown = 0;
};

// Takes the fuzzer's bytes front to back; past the end every read gives zeros.
class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    bool Empty() const { return at_ >= bytes_.size(); }
    std::size_t Left() const { return Empty() ? 0 : bytes_.size() - at_; }
    std::uint8_t Byte() { return Empty() ? 0 : bytes_[at_++]; }
    // A braced list is read in order, so the first byte taken is the lowest; the two
    // sides of an operator may be taken in either order.
    std::uint16_t U16() { return GetUint16LE(std::array{Byte(), Byte()}); }
    std::uint32_t U32() { return GetUint32LE(std::array{Byte(), Byte(), Byte(), Byte()}); }
    // Up to `count` bytes, fewer at the end.
    std::span<const std::uint8_t> Take(std::size_t count);
    std::span<const std::uint8_t> Rest() { return Take(Left()); }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

// One machine of the game: its window (headless, as the program makes it, with the data
// files of the build), its lobby and its end of the bus.
class Machine {
public:
    Machine(TApplication& app, InProcessBus& bus, const std::string& name, int unitChoice);
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    TMainForm& Form() { return *form_; }
    TDXPlayForm& Lobby() { return lobby_; }
    std::int32_t Id() const { return lobby_.LocalPlayer(); }
    const std::filesystem::path& Folder() const { return folder_.Path(); }
    // The play logs only grow; they go before each input so a long run does not fill a disk.
    void ForgetLogs();

private:
    ScratchFolder folder_;
    CountingBoxes boxes_;
    std::unique_ptr<TMainForm> form_;
    TDXPlayForm lobby_;
};

// Two machines in one session: the host first, then a second player. Both play, each
// with its own unit, as in any battle.
class Battle {
public:
    Battle();
    ~Battle();
    Machine& Host() { return *machines_[0]; }
    Machine& Guest() { return *machines_[1]; }
    Machine& At(std::size_t index) { return *machines_[index % machines_.size()]; }
    std::size_t Size() const { return machines_.size(); }

    // A fresh battle: both play scenes started again, their units announced, the records
    // still travelling handed over, the logs gone.
    void Reset();
    // Hands every machine its waiting records, a bounded number of rounds.
    void Pump(int rounds = 4);
    // One play tick on every machine.
    void Tick();

private:
    TApplication app_;
    InProcessBus bus_;
    std::vector<std::unique_ptr<Machine>> machines_;
};

// Environment a headless machine needs; called before the first SDL call.
void HeadlessEnvironment();

}  // namespace kv::fuzz
