// The shell script that does, with administrator rights, what the user's pass of a file change
// could not, and the AppleScript line that asks for the password and runs it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "install/file_op.h"

namespace corvane {

// What the script is to do. Paths are this computer's own.
struct AdminWork {
    struct Copy {
        std::filesystem::path from;    // what the script copies (a folder with ditto, a file too)
        std::filesystem::path to;      // where it ends up
        std::filesystem::path within;  // the install folder below which no link is passed
        std::string beside;            // the hidden name in `to`'s folder it is first copied to
    };
    std::vector<Copy> copies;
    std::vector<FileOp::Run> runs;
    std::vector<FileOp::Remove> removals;
    std::vector<std::filesystem::path> discards;  // what the user's pass moved aside, to delete
    std::vector<FileOp::RemoveEmptyFolder> tidies;
    std::filesystem::path marker;  // a file of the caller's that the script deletes when it
                                   // passes the point of no return
};

// "#!/bin/sh" and "set -e", the small functions the lines below use, then: each copy put beside
// its target (its folder made with "mkdir -p" after checking that no name on the way is a link),
// every Run, and, should any of that fail, the copies taken back on the way out. Then the point
// of no return: the marker deleted, each copy moved into place over what stood there, the
// removals and discards deleted (a removal whose way passes a link is left alone), and the
// emptied folders tidied. Every value is shell-quoted and every line ends in a line feed; the
// tools are named by their macOS paths mapped below the system root.
std::string admin_script(const AdminWork& work);

// The same for an explicit system root; with an empty root the tools keep their macOS paths.
std::string admin_script(const AdminWork& work, const std::filesystem::path& system_root);

// Text made fit to stand between the double quotes of an AppleScript string: every backslash
// doubled, then every double quote preceded by a backslash.
std::string applescript_string_body(std::string_view text);

// The AppleScript that runs the script at `script_path` (text) with "/bin/sh" after the
// system's password prompt, the path escaped for an AppleScript string literal.
std::string admin_applescript(std::string_view script_path);

}  // namespace corvane
