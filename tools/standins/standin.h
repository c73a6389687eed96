// The macOS command-line tools that the launcher runs, as stand-ins on a simulated system root.
// One program holds them all and acts as the tool its name says (argv[0]'s base name).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace corvane::standins {

using Args = std::vector<std::string>;

// Each tool takes its arguments without the program name and answers its exit status.
int open_main(const Args& args);
int hdiutil_main(const Args& args);
int ditto_main(const Args& args);
int osascript_main(const Args& args);
int pkgutil_main(const Args& args);
int plutil_main(const Args& args);
int installer_main(const Args& args);

// One line on standard error, as the tools print their complaints.
void complain(std::string_view text);

// Where a receipt of an installed package lives: <root>/var/db/receipts/<id>.plist.
std::filesystem::path receipt_path(std::string_view package_id);

struct ChildResult {
    int status = 0;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// Runs `argv` (argv[0] a path, never looked up) and waits for it. With `capture`, its standard
// output and error are collected; otherwise it shares ours. The error is the system's text.
Result<ChildResult> run_child(const Args& argv, bool capture);

// Starts `argv` and does not wait: it lives on after this tool ends, as a launched app does.
bool launch_detached(const Args& argv);

}  // namespace corvane::standins
