/*
 * Checks the shell script that admin_script builds for work needing administrator rights, and the
 * AppleScript line that runs it. The expected texts fix the script's order. It defines the way()
 * link check and an undo trap, stages each copy beside its target with ditto, and runs programs.
 * Then it drops the trap and removes the marker file, and only after that replaces targets,
 * removes, discards and tidies. A non-empty second argument puts a root before every tool path,
 * and one test checks that each tool named that way exists in both simulated roots.
 */
#include "install/admin_script.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <vector>

#include "fixtures/fixtures.h"
#include "kit/temp_folder.h"
#include "platform/system_root.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// The way function as the script defines it: it walks from its first argument through each further
// name and fails, with a message, at the first step that is a symbolic link. Tests compare this
// text exactly, so it must match the generator's text character for character.
const std::string kWay =
    R"(way() { p=$1; shift; for n do p=$p/$n; if [ -L "$p" ]; then echo "$p is a symbolic link" >&2; return 1; fi; )"
    R"(done; })";

// One of each kind of work, so a single script covers every branch. The two copies differ: one
// lands straight in its within folder and one lies two levels below it. The two removals differ
// the same way. The .beside values are the staging names the script copies to.
AdminWork every_kind_of_work() {
    return {
        .copies = {{.from = "/tmp/x/Tool.app", .to = "/Applications/Corvane/Tool.app", .within = "/Applications/Corvane",
                    .beside = ".corvane-new-t-1"},
                   {.from = "/tmp/x/u/a.cube", .to = "/Library/LUT/Pack/Looks/a.cube", .within = "/Library/LUT",
                    .beside = ".corvane-new-t-2"}},
        .runs = {FileOp::Run{"/usr/sbin/installer", {"-pkg", "/tmp/x/Tool.pkg", "-target", "/"}}},
        .removals = {FileOp::Remove{"/Applications/Tool.app", "/Applications"},
                     FileOp::Remove{"/Library/LUT/Pack/Old/b.cube", "/Library/LUT"}},
        .discards = {"/Users/a/Fusion/.corvane-old-t-0"},
        .tidies = {FileOp::RemoveEmptyFolder{"/Library/LUT/Pack/Old", "/Library/LUT"}},
        .marker = "/tmp/m/uncommitted",
    };
}

TEST(AdminScript, MacBuildStagesRunsThenCommitsWithTheToolsByTheirOwnPaths) {
    const std::string script = admin_script(every_kind_of_work(), "");
    // The tidy definition sits on one line; cutting from its start through the next line feed
    // removes exactly that line, whose body is checked separately below.
    const std::string::size_type tidy_start = script.find("tidy() {");
    const std::string::size_type tidy_end = script.find('\n', tidy_start);
    ASSERT_NE(tidy_start, std::string::npos);
    // Traced: undo deletes both .beside names if the script exits non-zero before 'trap - EXIT'.
    // The installer runs while undo is still armed. Removing the marker comes before any old
    // target is replaced with rm -rf then mv. The copy into /Applications/Corvane gets no way line
    // because its parent is its within folder, and likewise for /Applications/Tool.app. The deeper
    // removal and the tidy run only inside 'if way …', so a link below /Library/LUT skips them.
    EXPECT_EQ(script.substr(0, tidy_start) + script.substr(tidy_end + 1),
              "#!/bin/sh\n"
              "set -e\n" +
                  kWay +
                  "\n"
                  "undo() { /bin/rm -rf '/Applications/Corvane/.corvane-new-t-1' '/Library/LUT/Pack/Looks/.corvane-new-t-2'; }\n"
                  "trap '[ $? = 0 ] || undo' EXIT\n"
                  "/bin/mkdir -p '/Applications/Corvane'\n"
                  "/usr/bin/ditto '/tmp/x/Tool.app' '/Applications/Corvane/.corvane-new-t-1'\n"
                  "way '/Library/LUT' 'Pack' 'Looks'\n"
                  "/bin/mkdir -p '/Library/LUT/Pack/Looks'\n"
                  "/usr/bin/ditto '/tmp/x/u/a.cube' '/Library/LUT/Pack/Looks/.corvane-new-t-2'\n"
                  "'/usr/sbin/installer' '-pkg' '/tmp/x/Tool.pkg' '-target' '/'\n"
                  "trap - EXIT\n"
                  "/bin/rm -f '/tmp/m/uncommitted'\n"
                  "/bin/rm -rf '/Applications/Corvane/Tool.app'\n"
                  "/bin/mv '/Applications/Corvane/.corvane-new-t-1' '/Applications/Corvane/Tool.app'\n"
                  "/bin/rm -rf '/Library/LUT/Pack/Looks/a.cube'\n"
                  "/bin/mv '/Library/LUT/Pack/Looks/.corvane-new-t-2' '/Library/LUT/Pack/Looks/a.cube'\n"
                  "/bin/rm -rf '/Applications/Tool.app'\n"
                  "if way '/Library/LUT' 'Pack' 'Old' 2>/dev/null; then /bin/rm -rf '/Library/LUT/Pack/Old/b.cube'; fi\n"
                  "/bin/rm -rf '/Users/a/Fusion/.corvane-old-t-0'\n"
                  "if way '/Library/LUT' 'Pack' 'Old' 2>/dev/null; then tidy '/Library/LUT/Pack/Old'; fi\n");
    // The tidy body is held only to listing with /bin/ls -A and removing its argument with rmdir.
    EXPECT_NE(script.find("/bin/ls -A"), std::string::npos);
    EXPECT_NE(script.find("/bin/rmdir \"$1\""), std::string::npos);
}

// Each case gives the whole script after the two opening lines. A run alone gets no trap, undo or
// way function. A removal brings in way even when no check line uses it.
TEST(AdminScript, OnlyWhatTheWorkUses) {
    const struct {
        std::string name;
        AdminWork work;
        // Quoting trace: a value's single quote becomes '\'' (close, escaped quote, reopen), and
        // an empty argument is written as ''. A removal whose path is not below its recorded
        // folder is emitted behind 'if false', so the shell never runs its rm.
        std::string body;  // after the two opening lines
    } cases[] = {
        {"a package alone", {.runs = {FileOp::Run{"/p/q", {}}}, .marker = "/m"}, "'/p/q'\n/bin/rm -f '/m'\n"},
        {"quotes in every value",
         {.runs = {FileOp::Run{"/x'y", {"a'b", ""}}}, .marker = "/it's"},
         "'/x'\\''y' 'a'\\''b' ''\n/bin/rm -f '/it'\\''s'\n"},
        {"a removal right inside its folder",
         {.removals = {FileOp::Remove{"/L/it's", "/L"}}, .marker = "/m"},
         kWay + "\n/bin/rm -f '/m'\n/bin/rm -rf '/L/it'\\''s'\n"},
        {"a removal recorded outside its folder is never carried out",
         {.removals = {FileOp::Remove{"/etc/passwd", "/L"}}, .marker = "/m"},
         kWay + "\n/bin/rm -f '/m'\nif false 2>/dev/null; then /bin/rm -rf '/etc/passwd'; fi\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(admin_script(c.work, ""), "#!/bin/sh\nset -e\n" + c.body) << c.name;
}

// The simulated system root must hold every program the script names, or those lines would
// quietly do nothing there.
TEST(AdminScript, EveryToolItNamesLivesInTheSimulatedSystemRoot) {
    // With root /ROOT every tool path carries that root, so each "/ROOT/" occurrence starts a tool
    // name.
    const std::string script = admin_script(every_kind_of_work(), "/ROOT");
    std::set<std::string> tools;
    // Trace for "/ROOT/bin/rm -rf": at points at "/ROOT/", and the substring from at+5 runs up to
    // the first space, double quote, single quote or line feed, giving "/bin/rm".
    for (std::string::size_type at = script.find("/ROOT/"); at != std::string::npos; at = script.find("/ROOT/", at + 1))
        tools.insert(script.substr(at + 5, script.find_first_of(" \"'\n", at) - at - 5));
    // The installer is absent from this set: a run's program appears as recorded, with no root put
    // before it.
    EXPECT_EQ(tools, (std::set<std::string>{"/bin/ls", "/bin/mkdir", "/bin/mv", "/bin/rm", "/bin/rmdir",
                                            "/usr/bin/ditto"}));

    // The set now also holds /bin/sh, because the script itself needs a shell.
    tools.insert("/bin/sh");  // what osascript runs the script with
    kit::TempFolder tests_root;
    fixtures::install_standins(tests_root.path());
    // Both the build's sysroot and a folder filled by install_standins must hold each tool, looked
    // up through system_path with that root.
    for (const fs::path& root : {fs::path(CORVANE_BUILD_DIR) / "sysroot", tests_root.path()})
        for (const std::string& tool : tools) EXPECT_TRUE(fs::exists(system_path(tool, root))) << root << tool;
}

// Only backslashes and double quotes in the path are escaped for the AppleScript string; single
// quotes pass through because quoted form of handles the shell's quoting.
TEST(AdminAppleScript, EscapesThePathForAnAppleScriptString) {
    const std::string before = "do shell script \"/bin/sh \" & quoted form of \"";
    const std::string after =
        "\" with prompt \"Corvane needs your password to install into system folders.\" with administrator privileges";
    // Worked case: the path /tmp/\"/s.sh becomes /tmp/\\\"/s.sh. The backslash doubles to two,
    // then the quote gains its own backslash.
    const struct {
        std::string path;
        std::string escaped;
    } cases[] = {
        {"/tmp/corvane-admin-a1/corvane-install.sh", "/tmp/corvane-admin-a1/corvane-install.sh"},
        {"/tmp/say \"hi\"/s.sh", "/tmp/say \\\"hi\\\"/s.sh"},
        {"/tmp/back\\slash/s.sh", "/tmp/back\\\\slash/s.sh"},
        {"/tmp/\\\"/s.sh", "/tmp/\\\\\\\"/s.sh"},  // backslashes first, then quotes
        {"/tmp/it's/s.sh", "/tmp/it's/s.sh"},
    };
    for (const auto& c : cases) EXPECT_EQ(admin_applescript(c.path), before + c.escaped + after) << c.path;
}

}  // namespace
}  // namespace corvane
