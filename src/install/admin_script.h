// The shell script that repeats, with administrator rights, the file operations that failed
// without them, and the AppleScript line that asks for the password and runs it.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "install/file_op.h"

namespace corvane {

// "#!/bin/sh", "set -e", then per operation: a Copy as "mkdir -p" of the target's parent and
// "ditto FROM TO" (files too), a Remove as "rm -rf PATH", a RemoveEmptyFolder as the removal
// of a lone ".DS_Store" and an "rmdir" whose refusal is let pass, a Run as the program and its
// arguments; every value shell-quoted, every line ending in a line feed. The tools are named
// by their macOS paths mapped below the system root.
std::string admin_script(std::span<const FileOp> ops);

// The same for an explicit system root; with an empty root the tools keep their macOS paths.
std::string admin_script(std::span<const FileOp> ops, const std::filesystem::path& system_root);

// Text made fit to stand between the double quotes of an AppleScript string: every backslash
// doubled, then every double quote preceded by a backslash.
std::string applescript_string_body(std::string_view text);

// The AppleScript that runs the script at `script_path` (text) with "/bin/sh" after the
// system's password prompt, the path escaped for an AppleScript string literal.
std::string admin_applescript(std::string_view script_path);

}  // namespace corvane
