#include "install/admin_script.h"

#include "install/confined_path.h"
#include "install/shell_quote.h"
#include "platform/system_root.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

class ScriptText {
public:
    explicit ScriptText(const fs::path& root) : root_(root) {}

    std::string tool(std::string_view mac_path) const { return system_path(mac_path, root_).native(); }

    void line(const std::string& text) { text_ += text + "\n"; }

    // `way` with the folder and the names below it that lead to `path` (its parent's, without
    // `with_last`): the call fails, naming the link, when one of them is a symbolic link. Empty
    // when there is nothing to check; "false" for a path that does not lie below its folder, so
    // nothing depends on a way that was never checked.
    std::string way(const fs::path& within, const fs::path& path, bool with_last) const {
        const auto names = names_below(within, path);
        if (!names) return "false";
        const std::size_t count = with_last ? names->size() : names->size() - 1;
        if (count == 0) return {};
        std::string call = "way " + shell_quote(within.native());
        for (std::size_t i = 0; i < count; ++i) call += " " + shell_quote((*names)[i]);
        return call;
    }

    // `command`, run only when the way to `path` passes no link; its own failure still stops
    // the script.
    std::string when_way_clear(const fs::path& within, const fs::path& path, bool with_last,
                               const std::string& command) const {
        const std::string check = way(within, path, with_last);
        return check.empty() ? command : "if " + check + " 2>/dev/null; then " + command + "; fi";
    }

    std::string take() && { return std::move(text_); }

private:
    const fs::path& root_;
    std::string text_ = "#!/bin/sh\nset -e\n";
};

std::string run_line(const FileOp::Run& run) {
    std::string text = shell_quote(run.program.native());
    for (const auto& arg : run.args) text += " " + shell_quote(arg);
    return text;
}

}  // namespace

std::string admin_script(const AdminWork& work) { return admin_script(work, system_root()); }

std::string admin_script(const AdminWork& work, const fs::path& root) {
    ScriptText script(root);
    const std::string rm = script.tool("/bin/rm");

    if (!work.copies.empty() || !work.removals.empty() || !work.tidies.empty())
        script.line(R"sh(way() { p=$1; shift; for n do p=$p/$n; if [ -L "$p" ]; then )sh"
                    R"sh(echo "$p is a symbolic link" >&2; return 1; fi; done; })sh");
    if (!work.tidies.empty())
        // Depth first, so a folder that held only emptied folders goes too; rmdir refuses a
        // folder that still holds anything, so nothing a user put there can go.
        script.line(R"sh(tidy() { for d in "$1"/* "$1"/.[!.]* "$1"/..?*; do if [ -d "$d" ] && [ ! -L "$d" ]; then )sh"
                    R"sh(tidy "$d"; fi; done; [ "$()sh" + script.tool("/bin/ls") +
                    R"sh( -A "$1" 2>/dev/null)" != .DS_Store ] || )sh" + rm + R"sh( -f "$1/.DS_Store"; )sh" +
                    script.tool("/bin/rmdir") + R"sh( "$1" 2>/dev/null || :; })sh");

    std::vector<std::string> besides;
    for (const auto& copy : work.copies) besides.push_back(shell_quote((copy.to.parent_path() / copy.beside).native()));
    if (!besides.empty()) {
        std::string undo = "undo() { " + rm + " -rf";
        for (const auto& beside : besides) undo += " " + beside;
        script.line(undo + "; }");
        script.line("trap '[ $? = 0 ] || undo' EXIT");
    }
    for (std::size_t i = 0; i < work.copies.size(); ++i) {
        const auto& copy = work.copies[i];
        if (const std::string check = script.way(copy.within, copy.to, false); !check.empty()) script.line(check);
        script.line(script.tool("/bin/mkdir") + " -p " + shell_quote(copy.to.parent_path().native()));
        script.line(script.tool("/usr/bin/ditto") + " " + shell_quote(copy.from.native()) + " " + besides[i]);
    }
    for (const auto& run : work.runs) script.line(run_line(run));
    if (!besides.empty()) script.line("trap - EXIT");

    script.line(rm + " -f " + shell_quote(work.marker.native()));
    for (std::size_t i = 0; i < work.copies.size(); ++i) {
        const std::string to = shell_quote(work.copies[i].to.native());
        // What stood there goes first: mv would move into a folder, or through a link to one.
        script.line(rm + " -rf " + to);
        script.line(script.tool("/bin/mv") + " " + besides[i] + " " + to);
    }
    for (const auto& removal : work.removals)
        script.line(script.when_way_clear(removal.within, removal.path, false,
                                          rm + " -rf " + shell_quote(removal.path.native())));
    if (!work.discards.empty()) {
        std::string discard = rm + " -rf";
        for (const auto& path : work.discards) discard += " " + shell_quote(path.native());
        script.line(discard);
    }
    for (const auto& tidy : work.tidies)
        script.line(script.when_way_clear(tidy.within, tidy.path, true, "tidy " + shell_quote(tidy.path.native())));
    return std::move(script).take();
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
