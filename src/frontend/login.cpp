#include "frontend/login.h"

#include <algorithm>
#include <array>

#include "frontend/settings.h"
#include "platform/cipher.h"
#include "platform/codepage.h"
#include "platform/utf8.h"

namespace kv {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

struct CommandRule {
    std::string_view name;  // compared exactly, letter case included
    LoginCommand command;
    std::size_t fieldsUsed;  // after the command itself
};

constexpr std::array<CommandRule, 5> kCommandRules = {{
    {"CMD_MES", LoginCommand::lcMessage, 1},
    {"CMD_ERRMES", LoginCommand::lcErrorMessage, 1},
    {"CMD_INPUT", LoginCommand::lcInput, 3},
    {"CMD_URLOPEN", LoginCommand::lcUrlOpen, 2},
    {"CMD_START", LoginCommand::lcStart, 1},
}};

bool IsBase64Character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Standard Base64 and nothing else: whole groups of four, "=" only as the last one or two.
bool IsStrictBase64(std::string_view text) {
    if (text.size() % 4 != 0) return false;
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    return std::all_of(text.begin(), text.end() - static_cast<std::ptrdiff_t>(padding), IsBase64Character);
}

}  // namespace

std::string EncodeFormValue(std::string_view cp932) {
    std::string out;
    out.reserve(cp932.size() * 3);
    for (char c : cp932) {
        const auto b = static_cast<unsigned char>(c);
        if (c == ' ') {
            out += '+';
        } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            out += '%';
            out += kHexDigits[b >> 4];
            out += kHexDigits[b & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

std::string ReplaceAmpersand(std::string_view cp932) {
    // 0x26 is never the second byte of a CP932 pair, so every "&" byte is a real ampersand.
    std::string out;
    out.reserve(cp932.size());
    for (char c : cp932) {
        if (c == '&')
            out += "\x81\x95";
        else
            out += c;
    }
    return out;
}

std::string BuildLoginBody(std::string_view playerNameUtf8) {
    return "name=" + EncodeFormValue(ReplaceAmpersand(Utf8ToCp932(playerNameUtf8))) +
           "&version=" + EncodeFormValue(LoginVersion);
}

HttpRequest BuildLoginRequest(const LoginSettings& login, std::string_view playerNameUtf8) {
    HttpRequest request;
    request.url = login.url;
    request.agent = login.agent;
    request.body = BuildLoginBody(playerNameUtf8);
    return request;
}

std::vector<std::string> SplitAnswerLines(std::string_view cp932Body) {
    // CR, LF and the comma are never part of a CP932 pair, so converting first splits the same.
    const std::string text = Cp932ToUtf8(cp932Body);
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto end = text.find_first_of("\r\n", pos);
        lines.push_back(text.substr(pos, end == text.npos ? text.npos : end - pos));
        if (end == text.npos) break;
        pos = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
    return lines;
}

std::vector<std::string> LoginAnswerLines(const HttpAnswer& answer) {
    std::vector<std::string> lines;
    if (answer.ok) {
        lines = SplitAnswerLines(answer.body);
    } else {
        // The reason is quoted, so a comma inside it (connection errors have them) cannot cut
        // the message short; a quote of its own could end the field early, so it gives way.
        std::string reason = Cp932ToUtf8(answer.reasonPhrase);
        std::replace(reason.begin(), reason.end(), '"', '\'');
        std::erase_if(reason, [](char c) { return c == '\r' || c == '\n'; });
        lines = {"CMD_ERRMES,\"" + std::string(LoginErrorPrefix) + reason + "\""};
    }
    // Whatever the server says goes into message boxes, onto standard error and into the
    // error log: no escape of its own reaches any of them.
    for (std::string& line : lines) line = SafeText(line);
    return lines;
}

std::vector<std::string> SplitAnswerFields(std::string_view line) {
    std::vector<std::string> fields;
    std::size_t pos = 0;
    const std::size_t n = line.size();
    while (pos < n) {
        if (line[pos] == '"') {
            // A quoted field: it ends at a quote followed by a comma or by the line's end. An
            // opening quote that is never closed takes the rest of the line.
            std::size_t close = pos + 1;
            while (close < n && !(line[close] == '"' && (close + 1 == n || line[close + 1] == ','))) ++close;
            fields.emplace_back(line.substr(pos + 1, close - pos - 1));
            pos = std::min(close + 1, n);
        } else {
            const auto comma = std::min(line.find(',', pos), n);
            fields.emplace_back(line.substr(pos, comma - pos));
            pos = comma;
        }
        // Here pos is at the separating comma or at the end; a final comma opens no field.
        if (pos < n) ++pos;
        if (pos == n) break;
    }
    return fields;
}

LoginAnswerPlan HandleLoginAnswer(const std::vector<std::string>& lines) {
    LoginAnswerPlan plan;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::vector<std::string> fields = SplitAnswerFields(lines[i]);
        if (fields.empty()) break;
        const auto rule = std::find_if(kCommandRules.begin(), kCommandRules.end(),
                                       [&](const CommandRule& r) { return r.name == fields[0]; });
        if (rule == kCommandRules.end()) continue;
        if (fields.size() < 1 + rule->fieldsUsed) {
            plan.failure = "Login answer line " + std::to_string(i + 1) + ": " + std::string(rule->name) + " needs " +
                           std::to_string(rule->fieldsUsed) + " field(s), has " + std::to_string(fields.size() - 1);
            return plan;
        }
        fields.erase(fields.begin());
        fields.resize(rule->fieldsUsed);
        plan.actions.push_back({rule->command, std::move(fields)});
    }
    // Every known command counts as valid data, "CMD_START" included: an answer that starts
    // play has been understood and must not be reported as empty.
    plan.showNoValidData = plan.actions.empty();
    return plan;
}

std::string DecodeServerData(std::string_view serverData, std::string_view keyText) {
    if (!IsStrictBase64(serverData)) throw LoginError("Base64: Incorrect string format");
    return DecipherBlowfishCfb8(DecodeBase64(serverData), keyText);
}

std::optional<GameServerAddress> DecideServerStart(std::string_view serverData, std::string_view keyText) {
    if (keyText.empty()) throw LoginError("Login key is not configured");
    std::string address = DecodeServerData(serverData, keyText);
    // A dotted address with a three-digit first number. Whatever a wrong key makes of the
    // data, only a plain one-word address goes on to the session: no blanks, no control bytes.
    const bool printable = std::all_of(address.begin(), address.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b > 0x20 && b < 0x7F;
    });
    if (address.size() < 4 || address[3] != '.' || !printable || address.size() > 255) return std::nullopt;
    return GameServerAddress{std::move(address), GameServerPort};
}

}  // namespace kv
