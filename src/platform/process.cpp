/*
 * Starts programs and words their outcome for messages. The system runner maps each macOS program
 * path onto the system root and starts it with output captured or discarded. It then waits for it
 * to end and makes any captured text valid UTF-8. describe_command and describe_status render a
 * request and an ending in readable form.
 */
#include "platform/process.h"

#include <string.h>

#include "platform/child_process.h"
#include "platform/system_root.h"
#include "support/unicode.h"

namespace corvane {
namespace {

class SystemRunner final : public CommandRunner {
public:
    // A start failure and a failure while waiting both come back as the child's error. Any ending,
    // success or not, comes back as output.
    [[nodiscard]] Result<ProcessOutput> run(const ProcessRequest& request) override {
        auto child = ChildProcess::start(
            {.program = system_path(request.program),
             .args = request.args,
             .output = request.capture_output ? ChildOutput::capture : ChildOutput::discard});
        if (!child) return fail(child.error());
        auto output = child->finish();
        if (!output) return fail(output.error());
        // Invalid UTF-8 becomes U+FFFD here, so callers can put the text straight into messages.
        output->out = to_valid_utf8(output->out);
        output->err = to_valid_utf8(output->err);
        return output;
    }
};

void append_debug_quoted(std::string& text, std::string_view value) {
    static constexpr char hex[] = "0123456789abcdef";
    text += '"';
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': text += "\\\""; break;
            case '\\': text += "\\\\"; break;
            case '\n': text += "\\n"; break;
            case '\r': text += "\\r"; break;
            case '\t': text += "\\t"; break;
            case '\0': text += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    text += "\\u{";
                    if (c >= 0x10) text += hex[c >> 4];
                    text += hex[c & 0xf];
                    text += '}';
                } else {
                    text += ch;
                }
        }
    }
    text += '"';
}

}  // namespace

CommandRunner& system_runner() {
    static SystemRunner runner;
    return runner;
}

std::string describe_command(const ProcessRequest& request) {
    std::string text;
    append_debug_quoted(text, to_valid_utf8(request.program));
    for (const auto& arg : request.args) {
        text += ' ';
        append_debug_quoted(text, to_valid_utf8(arg));
    }
    return text;
}

std::string describe_status(const ProcessOutput& output) {
    // A signal ending is worded by its number, plus the abbreviated name when the C library knows
    // it. Signal 9 gives "signal: 9 (SIGKILL)".
    if (output.signal == 0) return "exit status: " + std::to_string(output.status);
    std::string text = "signal: " + std::to_string(output.signal);
    if (const char* name = ::sigabbrev_np(output.signal)) text += std::string(" (SIG") + name + ")";
    return text;
}

}  // namespace corvane
