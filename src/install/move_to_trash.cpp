/*
 * Builds a one-line AppleScript that asks Finder to delete the path, then runs it with osascript
 * and captures its output.
 */
#include "install/move_to_trash.h"

#include <string>

#include "install/admin_script.h"
#include "support/unicode.h"

namespace corvane {

Status move_to_trash(const std::filesystem::path& path, CommandRunner& runner) {
    const std::string script = "tell application \"Finder\" to delete (POSIX file \"" +
                               applescript_string_body(to_valid_utf8(path.native())) + "\")";
    auto ran = runner.run({.program = "/usr/bin/osascript", .args = {"-e", script}, .capture_output = true});
    if (!ran) return fail(std::move(ran.error()));
    // A non-zero exit reports osascript's trimmed error output as the reason.
    if (!ran->success())
        return fail("Couldn't move it to the Trash: " + std::string(trim_white_space(to_valid_utf8(ran->err))));
    return {};
}

}  // namespace corvane
