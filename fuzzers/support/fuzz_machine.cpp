/*
 * Gives the fuzz harnesses their surroundings: temporary folders, input files, a bounded reader of
 * the input bytes, and two machines playing in one process over a shared bus. A Battle makes its
 * machines once, the second joining after the first has been pumped, and Pump lets each lobby take
 * its waiting records. Reset delivers leftovers into the old battle, restarts both scenes, and
 * then asks for the new units.
 */
#include "support/fuzz_machine.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace kv::fuzz {

ScratchFolder::ScratchFolder(std::string_view prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "_XXXXXX")).string();
    // mkdtemp makes the folder and writes the real name over the X's in place, so the pattern is
    // the path afterwards.
    if (!::mkdtemp(pattern.data())) {
        throw std::runtime_error("Cannot make a scratch folder: " + std::string(std::strerror(errno)));
    }
    path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void WriteFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    std::FILE* file = std::fopen(path.string().c_str(), "wb");
    if (!file) throw std::runtime_error("Cannot write " + path.string() + ": " + std::strerror(errno));
    // An empty span may have a null pointer, so it skips fwrite and still leaves an empty file.
    const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Closing flushes buffered bytes, so a full disk may show only here; the file is closed even
    // after a failed write.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) throw std::runtime_error("Cannot write " + path.string());
}

std::span<const std::uint8_t> ByteReader::Take(std::size_t count) {
    // With 5 bytes and 3 already read, Take(4) returns the last 2, and a further call returns an
    // empty span.
    const std::size_t n = std::min(count, Left());
    const auto part = bytes_.subspan(Empty() ? bytes_.size() : at_, n);
    at_ += n;
    return part;
}

void HeadlessEnvironment() {
    // No screen and no sound card: the machines draw into memory and play nothing.
    ::setenv("SDL_VIDEODRIVER", "dummy", 0);
    ::setenv("SDL_AUDIODRIVER", "dummy", 0);
}

Machine::Machine(TApplication& app, InProcessBus& bus, const std::string& name, int unitChoice)
    : folder_("korvastel_fuzz") {
    MainFormDeps deps{app, ProgramFiles{folder_.Path(), KV_DATA_DIR}, boxes_, DisplayOptions{true, 1}};
    deps.soundEnabled = false;
    deps.seed = 1;
    deps.seeded = true;
    form_ = std::make_unique<TMainForm>(std::move(deps));
    form_->FormCreate();
    form_->SetLobby(&lobby_);
    lobby_.SetHost(form_.get());
    SessionOpenParams params;
    params.PlayerName = name;
    lobby_.SetSession(std::make_unique<InProcessSession>(bus), params);
    form_->Choices.unitChoice = unitChoice;
    form_->StartScene(gsPlay);
    lobby_.OpenSession();
}

// The window goes before the lobby it talks to, and both before the application.
Machine::~Machine() {
    form_->SetLobby(nullptr);
    lobby_.SetHost(nullptr);
    // Members are destroyed in reverse order, which would take lobby_ before form_, so the window
    // is released by hand.
    form_.reset();
}

void Machine::ForgetLogs() {
    std::error_code ignored;
    for (const char* name : {"netplay.log", "ERRORS.LOG"}) std::filesystem::remove(folder_.Path() / name, ignored);
}

Battle::Battle() {
    HeadlessEnvironment();
    machines_.push_back(std::make_unique<Machine>(app_, bus_, "A", 0));
    Pump();
    machines_.push_back(std::make_unique<Machine>(app_, bus_, "B", 1));
    Pump();
}

Battle::~Battle() {
    // The guest leaves first, so the host never has to hand its role on while going.
    while (!machines_.empty()) machines_.pop_back();
}

void Battle::Pump(int rounds) {
    // A reply to a machine polled earlier in the round waits for the next one, hence several
    // rounds; the bound ends even an endless exchange.
    for (int round = 0; round < rounds; ++round)
        for (auto& machine : machines_) machine->Lobby().Poll();
}

void Battle::Tick() {
    for (auto& machine : machines_) machine->Form().DXTimerTimer();
}

void Battle::Reset() {
    Pump();  // whatever the last input set travelling arrives in the old battle
    for (auto& machine : machines_) {
        machine->Form().StartScene(gsPlay);
        machine->Form().ItemCount = 0;
        machine->Lobby().ChatMemo.clear();
        machine->ForgetLogs();
    }
    // A separate loop, so both scenes are fresh before a unit is announced.
    for (auto& machine : machines_) {
        machine->Lobby().RequestNewUnit();
        Pump();
    }
}

}  // namespace kv::fuzz
