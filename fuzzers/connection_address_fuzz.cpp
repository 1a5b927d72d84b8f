// The connection dialog's fields as the player types them: the choice, the player's and
// the session's names, the host address and the port; checked, turned into the session's
// open parameters, accepted or refused.
//
// What must hold:
// - the port text reads as a port exactly when, blanks around it aside, it is empty (the
//   game's own port) or decimal digits of a value from 1 to 65535, and then as that value;
// - the fields check right exactly when they give open parameters, and a fault always has
//   its message; a failed Accept leaves the dialog open with the check's fault, after an
//   edit Recheck follows the fields, and Cancel then finishes without a result;
// - the parameters' texts have no blanks around them, no control characters and are within
//   their lengths; the host address is one the session can connect to as it is: what
//   --join takes as a host without a port, unchanged;
// - a dialog opened on defaults opens on joining exactly when a host address is preset,
//   and its port text reads back as the preset port.
//
// The input: a byte of flags (bit 0: joining), then the player's name, the session's name,
// the host address and the port text, separated by line feeds; anything after a fifth
// line feed replaces the host address for the edit after a failed Accept.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "frontend/connection_dialog.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

bool HasBlankAround(std::string_view s) {
    constexpr std::string_view ideographicSpace = "\xE3\x80\x80";
    return s.starts_with(' ') || s.starts_with('\t') || s.ends_with(' ') || s.ends_with('\t') ||
           s.starts_with(ideographicSpace) || s.ends_with(ideographicSpace);
}

bool HasControl(std::string_view s) {
    for (const char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
    return false;
}

// The port as the dialog should read it, worked out the long way.
std::optional<std::uint16_t> ExpectedPort(std::string_view text) {
    constexpr std::string_view ideographicSpace = "\xE3\x80\x80";
    for (bool changed = true; changed;) {
        changed = false;
        for (std::string_view blank : {std::string_view(" "), std::string_view("\t"), ideographicSpace}) {
            while (text.starts_with(blank)) text.remove_prefix(blank.size()), changed = true;
            while (text.ends_with(blank)) text.remove_suffix(blank.size()), changed = true;
        }
    }
    if (text.empty()) return kv::SessionDefaultPort;
    long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = std::min(value * 10 + (c - '0'), 100000L);
    }
    if (value < 1 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

void CheckParams(const kv::ConnectionDialogModel& model, const kv::SessionOpenParams& params) {
    if (params.PlayerName.empty() || params.PlayerName.size() > kv::kMaxPlayerNameBytes ||
        HasBlankAround(params.PlayerName) || HasControl(params.PlayerName))
        Fail("a player's name out of bounds, with blanks around or control characters");
    if (params.Port != *ExpectedPort(model.PortText)) Fail("the parameters' port is not the port text's");
    if (model.Choice == kv::ConnectionChoice::Create) {
        if (params.Mode != kv::SessionOpenMode::Create) Fail("creating opens otherwise");
        if (params.SessionName.size() > kv::kMaxSessionNameBytes || HasBlankAround(params.SessionName) ||
            HasControl(params.SessionName))
            Fail("a session name out of bounds, with blanks around or control characters");
        return;
    }
    if (params.Mode != kv::SessionOpenMode::Join) Fail("joining opens otherwise");
    const std::string& host = params.HostAddress;
    if (host.empty() || host.size() > kv::kMaxHostAddressBytes || HasBlankAround(host) || HasControl(host))
        Fail("a host address out of bounds, with blanks around or control characters");
    kv::JoinAddress asJoin;
    try {
        asJoin = kv::ParseJoinAddress(host);
    } catch (const std::invalid_argument&) {
        Fail("the dialog takes a host address --join refuses");
    }
    if (asJoin.host != host || asJoin.port) Fail("the dialog's host address is not a bare host as --join reads it");
}

void CheckModel(const kv::ConnectionDialogModel& model) {
    const kv::ConnectionCheck check = model.Check();
    const auto params = model.Params();
    if (check.Ok() != params.has_value()) Fail("the fields check otherwise than they give parameters");
    if (check.Ok() != check.Message.empty()) Fail("a fault without a message, or a message without a fault");
    if (params) CheckParams(model, *params);
    if (check.Field == kv::ConnectionField::Port && ExpectedPort(model.PortText)) Fail("a right port text refused");
    if (check.Ok() && !ExpectedPort(model.PortText)) Fail("a wrong port text taken");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<std::string> fields;
    std::size_t from = 0;
    while (fields.size() < 5) {
        const auto end = rest.find('\n', from);
        fields.emplace_back(rest.substr(from, end == rest.npos ? rest.npos : end - from));
        if (end == rest.npos) break;
        from = end + 1;
    }
    fields.resize(5);

    const std::optional<std::uint16_t> port = kv::ParsePort(fields[3]);
    if (port != ExpectedPort(fields[3])) Fail("the port text read otherwise than it says");

    // Opened on defaults: the game's connection settings.
    kv::ConnectionDialogDefaults defaults;
    defaults.PlayerName = fields[0];
    defaults.SessionName = fields[1];
    defaults.HostAddress = fields[2];
    defaults.Port = static_cast<std::uint16_t>(data[0] << 8 | (size > 1 ? data[1] : 0));
    kv::ConnectionDialogModel preset(defaults);
    // A byte that is no blank (nor part of the ideographic space) means a host address.
    if (fields[2].find_first_not_of(" \t\xE3\x80") != std::string::npos && preset.Choice != kv::ConnectionChoice::Join)
        Fail("a preset host address does not open the dialog on joining");
    if (std::string_view(fields[2]).find_first_not_of(" \t") == std::string_view::npos &&
        preset.Choice != kv::ConnectionChoice::Create)
        Fail("a dialog without a preset host address opens on joining");
    if (kv::ParsePort(preset.PortText) != (defaults.Port == 0 ? kv::SessionDefaultPort : defaults.Port))
        Fail("a preset port does not read back");
    CheckModel(preset);

    kv::ConnectionDialogModel model;
    model.Choice = data[0] & 1 ? kv::ConnectionChoice::Join : kv::ConnectionChoice::Create;
    model.PlayerName = fields[0];
    model.SessionName = fields[1];
    model.HostAddress = fields[2];
    model.PortText = fields[3];
    CheckModel(model);
    const kv::ConnectionCheck check = model.Check();
    const bool accepted = model.Accept();
    if (accepted != check.Ok()) Fail("Accept goes otherwise than the check");
    if (accepted) {
        if (!model.Finished() || !model.Result()) Fail("an accepted dialog without a result");
        if (model.Result()->HostAddress != model.Params()->HostAddress ||
            model.Result()->PlayerName != model.Params()->PlayerName || model.Result()->Port != model.Params()->Port)
            Fail("the result is not the fields' parameters");
        return 0;
    }
    if (model.Finished() || model.Result()) Fail("a refused dialog finished");
    if (model.Error().Field != check.Field || model.Error().Message != check.Message)
        Fail("a refused dialog shows another fault than the check's");
    model.HostAddress = fields[4];
    model.Recheck();
    CheckModel(model);
    if (model.Error().Field != model.Check().Field) Fail("after an edit the fault does not follow the fields");
    model.Cancel();
    if (!model.Finished() || model.Result()) Fail("a cancelled dialog with a result");
    return 0;
}
