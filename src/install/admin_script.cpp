#include "install/admin_script.h"

#include "install/shell_quote.h"
#include "platform/system_root.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

template <class... Visitors>
struct Overloaded : Visitors... {
    using Visitors::operator()...;
};
// Spelled out for compilers that do not yet deduce an aggregate's arguments (clang 16, the fuzz build).
template <class... Visitors>
Overloaded(Visitors...) -> Overloaded<Visitors...>;

}  // namespace

std::string admin_script(std::span<const FileOp> ops) { return admin_script(ops, system_root()); }

std::string admin_script(std::span<const FileOp> ops, const fs::path& root) {
    const auto tool = [&](std::string_view mac_path) { return system_path(mac_path, root).native(); };
    std::string script = "#!/bin/sh\nset -e\n";
    for (const auto& op : ops) {
        std::visit(Overloaded{
                       [&](const FileOp::Copy& copy) {
                           if (const auto parent = copy.to.parent_path(); !parent.empty())
                               script += tool("/bin/mkdir") + " -p " + shell_quote(parent.native()) + "\n";
                           script += tool("/usr/bin/ditto") + " " + shell_quote(copy.from.native()) + " " +
                                     shell_quote(copy.to.native()) + "\n";
                       },
                       [&](const FileOp::Remove& remove) {
                           script += tool("/bin/rm") + " -rf " + shell_quote(remove.path.native()) + "\n";
                       },
                       [&](const FileOp::RemoveEmptyFolder& remove) {
                           // rmdir refuses a folder that holds something, so nothing a user
                           // put there since can go; its refusal is no failure of the script.
                           const std::string folder = shell_quote(remove.path.native());
                           script += "[ \"$(" + tool("/bin/ls") + " -A " + folder + " 2>/dev/null)\" != .DS_Store ] || " +
                                     tool("/bin/rm") + " -f " + shell_quote((remove.path / ".DS_Store").native()) + "\n";
                           script += tool("/bin/rmdir") + " " + folder + " 2>/dev/null || :\n";
                       },
                       [&](const FileOp::Run& run) {
                           script += shell_quote(run.program.native());
                           for (const auto& arg : run.args) {
                               script += ' ';
                               script += shell_quote(arg);
                           }
                           script += "\n";
                       },
                   },
                   op.op);
    }
    return script;
}

std::string applescript_string_body(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        if (c == '\\' || c == '"') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

std::string admin_applescript(std::string_view script_path) {
    // "/bin/sh" stays a macOS path: osascript belongs to the (possibly simulated) system and
    // reads it there.
    return "do shell script \"/bin/sh \" & quoted form of \"" + applescript_string_body(script_path) +
           "\" with prompt \"Corvane needs your password to install into system folders.\" with administrator "
           "privileges";
}

}  // namespace corvane
