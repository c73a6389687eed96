// osascript [-l JavaScript|AppleScript] -e STATEMENT...
// Understands the two AppleScript statements the launcher sends:
//   do shell script "…" & quoted form of "…" [with prompt "…"] [with administrator privileges]
//     runs the text with <root>/bin/sh -c; the administrator prompt is answered by
//     CORVANE_SIM_ADMIN: unset or "allow" types the password, "cancel" closes the prompt,
//     "deny" refuses the password. A typed password turns a process that root started with
//     another user's effective ids back into root for the script.
//   tell application "Finder" to delete (POSIX file "…")
//     moves the item into ~/.Trash.
// JavaScript for Automation scripts (the folder icon) are accepted and only logged.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "applescript.h"
#include "copy_item.h"
#include "platform/home.h"
#include "platform/system_root.h"
#include "standin.h"
#include "support/os_error.h"

namespace corvane::standins {

namespace fs = std::filesystem;

namespace {

// osascript's form of a failed statement: "<start>:<end>: execution error: <message> (<code>)".
int execution_error(const std::string& script, const std::string& message, long code) {
    complain("0:" + std::to_string(script.size()) + ": execution error: " + message + " (" + std::to_string(code) + ")");
    return 1;
}

int do_shell_script(const std::string& script, const ShellScript& statement) {
    if (statement.administrator) {
        const char* answer = std::getenv("CORVANE_SIM_ADMIN");
        const std::string_view admin = answer ? answer : "";
        if (admin == "cancel") return execution_error(script, "User canceled.", -128);
        if (admin == "deny")
            return execution_error(script, "The administrator user name or password was incorrect.", -60005);
        if (!admin.empty() && admin != "allow") {
            complain("osascript: CORVANE_SIM_ADMIN must be allow, cancel or deny, not \"" + std::string(admin) + "\"");
            return 1;
        }
        // The password was typed: a launcher that root started with a user's rights (the tests'
        // stand-in for a normal user) gets root's back for the script, as the prompt would give.
        if (::getuid() == 0 && ::geteuid() != 0) {
            if (::setresgid(0, 0, 0) != 0 || ::setresuid(0, 0, 0) != 0)
                return execution_error(script, "Couldn't become the administrator", -60005);
        }
    }
    const auto result = run_child({system_path("/bin/sh").string(), "-c", statement.command}, true);
    if (!result) return execution_error(script, "/bin/sh: " + error_text(result.error()), -10004);
    std::string out = result->out;
    if (!out.empty() && out.back() == '\n') out.pop_back();
    if (result->status != 0) {
        std::string err = result->err;
        while (!err.empty() && (err.back() == '\n' || err.back() == '\r')) err.pop_back();
        return execution_error(script, err.empty() ? "The command exited with a non-zero status." : err,
                               result->status);
    }
    // Like do shell script, hand back the output with Mac line endings.
    for (auto& c : out) if (c == '\n') c = '\r';
    if (!out.empty()) std::printf("%s\n", out.c_str());
    return 0;
}

// A free name in the Trash: "Tool.app", then "Tool 2.app", "Tool 3.app", …
fs::path trash_slot(const fs::path& trash, const fs::path& name) {
    std::error_code ec;
    fs::path candidate = trash / name;
    for (int n = 2; fs::exists(fs::symlink_status(candidate, ec)); ++n) {
        candidate = trash / (name.stem().string() + " " + std::to_string(n) + name.extension().string());
    }
    return candidate;
}

int finder_delete(const std::string& script, const std::string& posix_path) {
    const fs::path item = posix_path;
    std::error_code ec;
    if (posix_path.empty() || !fs::exists(fs::symlink_status(item, ec)))
        return execution_error(script, "Finder got an error: Can’t get POSIX file \"" + posix_path + "\".", -1728);
    const auto home = home_folder();
    if (!home) return execution_error(script, "Finder got an error: There is no Trash for this user.", -1728);
    const fs::path trash = *home / ".Trash";
    fs::create_directories(trash, ec);
    auto normal = item.lexically_normal();
    if (!normal.has_filename()) normal = normal.parent_path();  // "/x/Tool.app/" names Tool.app
    const auto slot = trash_slot(trash, normal.filename());
    fs::rename(normal, slot, ec);
    if (ec == std::errc::cross_device_link) {
        if (auto copied = copy_item(normal, slot); !copied)
            return execution_error(script, "Finder got an error: " + error_text(copied.error()), -10000);
        fs::remove_all(normal, ec);
    }
    if (ec) return execution_error(script, "Finder got an error: " + os_error_text(ec), -10000);
    return 0;
}

}  // namespace

int osascript_main(const Args& args) {
    std::string language = "AppleScript";
    std::string script;
    bool has_statement = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-l" && i + 1 < args.size()) {
            language = args[++i];
        } else if (args[i] == "-e" && i + 1 < args.size()) {
            if (has_statement) script += '\n';
            script += args[++i];
            has_statement = true;
        } else if (args[i] == "-s" && i + 1 < args.size()) {
            ++i;
        } else {
            complain("osascript: only -e scripts are supported here, not " + args[i]);
            return 1;
        }
    }
    if (!has_statement) {
        complain("usage: osascript [-l language] -e statement ...");
        return 1;
    }
    if (language == "JavaScript") return 0;
    if (language != "AppleScript") {
        complain("osascript: no such component \"" + language + "\".");
        return 1;
    }

    auto statement = parse_applescript(script);
    if (!statement) {
        complain("0:" + std::to_string(script.size()) + ": syntax error: " + error_text(statement.error()) + " (-2741)");
        return 1;
    }
    if (const auto* shell = std::get_if<ShellScript>(&*statement)) return do_shell_script(script, *shell);
    return finder_delete(script, std::get<FinderDelete>(*statement).posix_path);
}

}  // namespace corvane::standins
