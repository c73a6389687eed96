// The two AppleScript statements that the launcher sends to osascript, read exactly as
// AppleScript reads them: string literals with their backslash escapes, "&" joins, and
// "quoted form of", which single-quotes a text for the shell.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "support/error.h"

namespace corvane::standins {

// do shell script <text> [with prompt <text>] [with administrator privileges]
struct ShellScript {
    std::string command;
    std::string prompt;
    bool administrator = false;
};

// tell application "Finder" to delete (POSIX file <text>)
struct FinderDelete {
    std::string posix_path;
};

using AppleScriptStatement = std::variant<ShellScript, FinderDelete>;

// The error says what AppleScript would have expected where the text went wrong.
[[nodiscard]] Result<AppleScriptStatement> parse_applescript(std::string_view script);

}  // namespace corvane::standins
