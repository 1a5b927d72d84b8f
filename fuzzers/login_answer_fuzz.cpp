// The login server's answer: its body cut into lines (CP932 to UTF-8), each line into
// fields, the lines read as commands, and a start command's server data decoded as the
// start-up dialog does. A failed request's reason, which comes from the server or the
// network too, is wrapped into an error line; that line must always read back as one
// error box showing the whole reason.
//
// The input: the answer's body; or, when it starts with the byte 01, a failed request's
// reason after that byte.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "frontend/login.h"

namespace {

// The key text only has to be the same on both sides; any text does here.
constexpr std::string_view FuzzKeyText = "fuzzing key text";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const bool failed = size > 0 && data[0] == 0x01;
    const std::span<const std::uint8_t> rest(data + (failed ? 1 : 0), size - (failed ? 1 : 0));
    kv::HttpAnswer answer;
    answer.ok = !failed;
    answer.status = answer.ok ? 200 : 500;
    (answer.ok ? answer.body : answer.reasonPhrase).assign(reinterpret_cast<const char*>(rest.data()), rest.size());

    const std::vector<std::string> lines = kv::LoginAnswerLines(answer);
    for (const std::string& line : lines) (void)kv::SplitAnswerFields(line);
    const kv::LoginAnswerPlan plan = kv::HandleLoginAnswer(lines);
    if (!answer.ok) {
        if (lines.size() != 1 || plan.failure || plan.actions.size() != 1 ||
            plan.actions[0].command != kv::LoginCommand::lcErrorMessage ||
            !plan.actions[0].args[0].starts_with(kv::LoginErrorPrefix)) {
            std::fprintf(stderr, "a failed request's reason does not read back as one error box\n");
            std::abort();
        }
    }
    for (const kv::LoginAction& action : plan.actions) {
        if (action.command != kv::LoginCommand::lcStart || action.args.empty()) continue;
        try {
            if (auto server = kv::DecideServerStart(action.args[0], FuzzKeyText)) (void)server->host.size();
        } catch (const kv::LoginError&) {}
    }
    return 0;
}
