#include <cstdio>

#include "platform/child_process.h"
#include "platform/system_root.h"
#include "standin.h"

namespace corvane::standins {

void complain(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
}

std::filesystem::path receipt_path(std::string_view package_id) {
    return system_path("/var/db/receipts") / (std::string(package_id) + ".plist");
}

Result<ChildResult> run_child(const Args& argv, bool capture) {
    auto child = ChildProcess::start({.program = argv.at(0),
                                      .args = Args(argv.begin() + 1, argv.end()),
                                      .output = capture ? ChildOutput::capture : ChildOutput::inherit});
    if (!child) return fail(child.error());
    auto ended = child->finish();
    if (!ended) return fail(ended.error());
    return ChildResult{.status = ended->status, .out = std::move(ended->out), .err = std::move(ended->err)};
}

bool launch_detached(const Args& argv) {
    // A launched app's output goes where macOS sends it, nowhere: were it to keep a pipe of the
    // caller's open, the caller would wait for the app to end.
    auto child = ChildProcess::start(
        {.program = argv.at(0), .args = Args(argv.begin() + 1, argv.end()), .own_session = true});
    if (!child) return false;
    child->release();
    return true;
}

}  // namespace corvane::standins
