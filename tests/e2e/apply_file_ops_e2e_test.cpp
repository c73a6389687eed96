// apply_file_ops against the stand-in tools in a temporary system root: ditto for folders,
// osascript for the password prompt, the administrator script run by the real shell. (The
// user's answers to the prompt are tested in admin_install_test.cpp.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "fixtures/fixtures.h"
#include "install/admin_script.h"
#include "install/apply_file_ops.h"
#include "install/file_changes.h"
#include "kit/normal_user.h"
#include "platform/process.h"
#include "platform/system_root.h"
#include "kit/temp_folder.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using fixtures::read_file;
using fixtures::write_file;
using kit::ScopedEnv;

// Fixture that builds a scratch folder holding a system root, a home and a temporary folder, and
// points CORVANE_SYSTEM_ROOT, HOME and TMPDIR at them through ScopedEnv members.
class ApplyFileOpsWithStandIns : public ::testing::Test {
protected:
    ApplyFileOpsWithStandIns() {
        fixtures::install_standins(root);
        fs::create_directories(home);
        fs::create_directories(tmp);
    }

    // How many times a stand-in ran, from its log.
    int calls_of(std::string_view tool) {
        int calls = 0;
        std::istringstream log(read_file(root / "var/log/standins.log"));
        // Matching the name wrapped in double quotes counts a log line that names the tool as a
        // JSON string, e.g. "ditto" matches a line containing "ditto" in quotes, while a longer
        // name that merely contains it does not match.
        for (std::string line; std::getline(log, line);)
            if (line.find("\"" + std::string(tool) + "\"") != std::string::npos) ++calls;
        return calls;
    }

    // The real process runner is used, so each op runs as an actual child process.
    Status apply(std::vector<FileOp> ops) { return apply_file_ops(std::move(ops), system_runner()); }

    // A step of the script that only the shell can do: the shell command `command`.
    static FileOp shell(const std::string& command) { return FileOp::Run{system_path("/bin/sh"), {"-c", command}}; }

    // scratch is declared before the paths and the ScopedEnv members because they are initialised
    // from it, in declaration order.
    fixtures::TempDir scratch;
    fs::path root = scratch / "root";
    fs::path home = scratch / "home";
    fs::path tmp = scratch / "tmp";
    // work is not created by the constructor; AsAUser's SetUp, or the test itself, makes it when
    // needed.
    fs::path work = scratch / "work";
    ScopedEnv root_env{"CORVANE_SYSTEM_ROOT", root.native()};
    ScopedEnv home_env{"HOME", home.native()};
    ScopedEnv tmp_env{"TMPDIR", tmp.native()};
    ScopedEnv quiet{"CORVANE_STANDINS_QUIET", "1"};
    // Tests that need a refused prompt override this with their own ScopedEnv, as
    // ARefusedPromptLeavesEveryOldFileAsItWas does.
    ScopedEnv admin{"CORVANE_SIM_ADMIN", std::nullopt};
};

TEST_F(ApplyFileOpsWithStandIns, FoldersGoThroughDittoWithoutAPrompt) {
    // An executable file and a relative link, so the checks below can see that modes are kept and
    // that links stay links.
    write_file(work / "Tool.vst3/Contents/x86_64-linux/Tool.so", "binary", fs::perms(0755));
    fs::create_symlink("x86_64-linux", work / "Tool.vst3/Contents/current");
    const auto vst3 = system_path("/Library/Audio/Plug-Ins/VST3");
    const auto target = vst3 / "Tool.vst3";
    // A file only the old bundle has; the Remove before the Copy must take it, or it would show up
    // in the tree check.
    write_file(target / "Contents/stale", "from the old version");

    const auto done = apply({FileOp::Remove{target, vst3}, FileOp::Copy{work / "Tool.vst3", target, vst3}});

    ASSERT_TRUE(done) << error_text(done.error());
    EXPECT_EQ(read_file(target / "Contents/x86_64-linux/Tool.so"), "binary");
    EXPECT_EQ(fs::status(target / "Contents/x86_64-linux/Tool.so").permissions(), fs::perms(0755));
    EXPECT_EQ(fs::read_symlink(target / "Contents/current"), "x86_64-linux");
    EXPECT_EQ(fixtures::list_tree(vst3),
              (std::vector<std::string>{"Tool.vst3/", "Tool.vst3/Contents/", "Tool.vst3/Contents/current -> x86_64-linux",
                                        "Tool.vst3/Contents/x86_64-linux/", "Tool.vst3/Contents/x86_64-linux/Tool.so"}))
        << "the bundle alone: nothing stale, nothing hidden beside it";
    // The whole change took one ditto call and no password prompt.
    EXPECT_EQ(calls_of("ditto"), 1);
    EXPECT_EQ(calls_of("osascript"), 0);
    // Nothing was left in TMPDIR, so any temporary files used along the way were removed.
    EXPECT_TRUE(fs::is_empty(tmp));
}

// The user's pass as a normal user: root's folders refuse it, and one script does the rest.
class AsAUser : public ApplyFileOpsWithStandIns {
protected:
    void SetUp() override {
        // Skips rather than fails where the process cannot switch to a normal user.
        if (!kit::can_act_as_normal_user()) GTEST_SKIP() << "only a process that root started can act as a user";
        fs::permissions(scratch.path(), fs::perms(0755));
        // The sticky world-writable mode 01777 lets the user create temporary files in tmp.
        fs::permissions(tmp, fs::perms(01777));
        fs::create_directories(work);
        kit::give_to_normal_user({home, tmp, work});
    }
    // As the launcher would, with the user's rights.
    Status apply_as_user(std::vector<FileOp> ops) {
        // The switch lasts while user is in scope, which covers the apply call.
        kit::AsNormalUser user;
        return apply(std::move(ops));
    }
};

TEST_F(AsAUser, WhatTheUserCannotDoRunsInOneScriptAndTheChangeIsWhole) {
    // lut lies under the system root, where the user may not write, while fusion is in the user's
    // home; the list mixes steps for both.
    const auto lut = system_path("/Library/Application Support/Blackmagic Design/DaVinci Resolve/LUT");
    const auto fusion = home / "Fusion";
    write_file(lut / "Pack/Looks/a.cube", "old a");
    write_file(lut / "Pack/Dropped/b.cube", "old b");
    // The view file is the only other entry in Dropped, so once b.cube goes, the RemoveEmptyFolder
    // step can take Dropped, matching the case table in EmptiedFoldersGoTheSameWayInBothPasses.
    write_file(lut / "Pack/Dropped/.DS_Store", "finder");
    write_file(work / "new/a.cube", "new a");
    write_file(work / "new/Tool.app/Contents/Info.plist", "plist");
    write_file(fusion / "Macros/old.setting", "old");
    // The files were written by the test process; handing them over lets the user's pass change
    // them.
    kit::give_to_normal_user({fusion, work});

    const auto done = apply_as_user({
        FileOp::Copy{work / "new/a.cube", lut / "Pack/Looks/a.cube", lut},
        FileOp::Copy{work / "new/Tool.app", lut / "Pack/Tool.app", lut},
        FileOp::Copy{work / "new/a.cube", fusion / "Macros/a.setting", fusion},
        FileOp::Remove{lut / "Pack/Dropped/b.cube", lut},
        FileOp::Remove{fusion / "Macros/old.setting", fusion},
        FileOp::RemoveEmptyFolder{lut / "Pack/Dropped", lut},
    });

    ASSERT_TRUE(done) << error_text(done.error());
    // Every lut step shares a single prompt.
    EXPECT_EQ(calls_of("osascript"), 1);
    // Dropped is gone along with its view file, the app bundle arrived whole, and nothing else was
    // left beside Pack.
    EXPECT_EQ(fixtures::list_tree(lut), (std::vector<std::string>{"Pack/", "Pack/Looks/", "Pack/Looks/a.cube", "Pack/Tool.app/",
                                                                  "Pack/Tool.app/Contents/",
                                                                  "Pack/Tool.app/Contents/Info.plist"}));
    EXPECT_EQ(read_file(lut / "Pack/Looks/a.cube"), "new a");
    EXPECT_EQ(fixtures::list_tree(fusion), (std::vector<std::string>{"Macros/", "Macros/a.setting"}));
    EXPECT_TRUE(fs::is_empty(tmp));
}

TEST_F(AsAUser, ARefusedPromptLeavesEveryOldFileAsItWas) {
    const auto lut = system_path("/Library/Application Support/Blackmagic Design/DaVinci Resolve/LUT");
    const auto fusion = home / "Fusion";
    write_file(lut / "Pack/a.cube", "old a");
    write_file(fusion / "Macros/m.setting", "old m");
    write_file(fusion / "Macros/gone.setting", "old gone");
    write_file(work / "new/a.cube", "new a");
    kit::give_to_normal_user({fusion, work});
    // Snapshots taken before any attempt, compared after each refusal.
    const std::vector<std::string> lut_before = fixtures::list_tree(lut), fusion_before = fixtures::list_tree(fusion);

    // Both answers start from the same state, since each must leave it unchanged.
    for (const char* answer : {"cancel", "deny"}) {
        SCOPED_TRACE(answer);
        ScopedEnv refuse{"CORVANE_SIM_ADMIN", answer};
        // The fusion steps lie in the user's own home, but the lut copy needs the prompt; a
        // refusal must undo the replaced file, the new folder and the removed file as well.
        const auto done = apply_as_user({
            FileOp::Copy{work / "new/a.cube", fusion / "Macros/m.setting", fusion},
            FileOp::Copy{work / "new/a.cube", fusion / "Macros/New/n.setting", fusion},
            FileOp::Remove{fusion / "Macros/gone.setting", fusion},
            FileOp::Copy{work / "new/a.cube", lut / "Pack/a.cube", lut},
        });
        ASSERT_FALSE(done);
        EXPECT_EQ(fixtures::list_tree(lut), lut_before);
        EXPECT_EQ(fixtures::list_tree(fusion), fusion_before) << "nothing new, nothing hidden, nothing gone";
        // list_tree compares names only, so the content of the replaced file is checked
        // separately.
        EXPECT_EQ(read_file(fusion / "Macros/m.setting"), "old m");
    }
}

// The script checks the way itself: what the user's pass could not even look into may still
// hold a link that an earlier version planted.
TEST_F(AsAUser, TheScriptNeitherWritesNorRemovesThroughALink) {
    const auto lut = system_path("/Library/Application Support/Blackmagic Design/DaVinci Resolve/LUT");
    const auto outside = system_path("/Library");
    write_file(outside / "LaunchDaemons/theirs.plist", "theirs");
    fs::create_directories(lut / "Pack");
    // Seen from Pack, five steps up leads from LUT through DaVinci Resolve, the folder above it
    // and Application Support to Library, so Pack/evil/LaunchDaemons is outside/LaunchDaemons.
    fs::create_directory_symlink("../../../../..", lut / "Pack/evil");
    // The folder belongs to the test process and is closed to others, so the user's pass cannot
    // see the link and the step falls to the script.
    fs::permissions(lut / "Pack", fs::perms(0700));  // the user cannot look inside
    write_file(work / "new/evil.plist", "evil");
    kit::give_to_normal_user({work});

    // Followed through the link, this copy would write into outside/LaunchDaemons.
    auto done = apply_as_user({FileOp::Copy{work / "new/evil.plist", lut / "Pack/evil/LaunchDaemons/evil.plist", lut}});
    ASSERT_FALSE(done);
    EXPECT_TRUE(error_text(done.error()).starts_with("Admin install step failed: ")) << error_text(done.error());
    // The error names the link that stopped the script.
    EXPECT_THAT(error_text(done.error()), ::testing::HasSubstr((lut / "Pack/evil").native() + " is a symbolic link"));
    EXPECT_FALSE(fs::exists(outside / "LaunchDaemons/evil.plist"));

    done = apply_as_user({FileOp::Remove{lut / "Pack/evil/LaunchDaemons/theirs.plist", lut}});
    // Removing through the link reports success but touches nothing behind it, as the content
    // check below shows.
    ASSERT_TRUE(done) << error_text(done.error());
    EXPECT_EQ(read_file(outside / "LaunchDaemons/theirs.plist"), "theirs");
}

TEST_F(ApplyFileOpsWithStandIns, TheShellGetsTheScriptPathUnescaped) {
    // The folder name holds a space, double quotes, a backslash and an apostrophe, so any quoting
    // of the script's path inside TMPDIR would break the run.
    tmp = scratch / "tmp \"quoted\" back\\slash it's";
    fs::create_directories(tmp);
    ScopedEnv odd_tmp("TMPDIR", tmp.native());
    const auto proof = work / "ran";
    fs::create_directories(work);

    // proof is wrapped in single quotes; it lies under work, not under the odd temporary folder,
    // so it contains no quote of its own.
    const auto done = apply({shell("touch '" + proof.native() + "'")});

    ASSERT_TRUE(done) << error_text(done.error());
    EXPECT_TRUE(fs::exists(proof)) << "the script ran";
    // The script file made inside the odd folder was removed again.
    EXPECT_TRUE(fs::is_empty(tmp));
}

TEST_F(AsAUser, AScriptThatFailsPastItsPointOfNoReturnSaysSo) {
    // A program of the script takes what the script put beside the target, so moving it into
    // place fails after the point of no return.
    const auto plugins = system_path("/Library/OFX/Plugins");
    fs::create_directories(plugins);
    write_file(work / "Gone.ofx.bundle/Contents/Info.plist", "plist");
    kit::give_to_normal_user({work});
    kit::AsNormalUser user;
    // FileChanges is used directly instead of apply so that left_mixed can be checked after the
    // commit.
    FileChanges changes(system_runner());
    // The shell step deletes every .corvane-new-* entry in plugins, which is where the copy was
    // put beside its target, so moving it into place fails afterwards.
    ASSERT_TRUE(changes.stage({FileOp::Copy{work / "Gone.ofx.bundle", plugins / "Gone.ofx.bundle", plugins},
                               shell("rm -rf '" + plugins.native() + "'/.corvane-new-*")}));
    const auto done = changes.commit();
    ASSERT_FALSE(done);
    EXPECT_TRUE(error_text(done.error()).starts_with("Admin install step failed: ")) << error_text(done.error());
    // left_mixed reports that the commit stopped after it had already begun changing files.
    EXPECT_TRUE(changes.left_mixed());
    EXPECT_TRUE(fs::is_empty(tmp));
}

// Both ways of removing a folder an uninstall emptied, as the user and in the administrator
// script, take the same folders and leave the same ones.
TEST_F(ApplyFileOpsWithStandIns, EmptiedFoldersGoTheSameWayInBothPasses) {
    // One case: its name, whether f is made as a folder, the files to write and the expected tree
    // of work afterwards.
    const struct {
        std::string name;
        bool folder;                     // the folder to tidy is made
        std::vector<std::string> files;  // below the work folder
        std::vector<std::string> left;   // the work folder afterwards
    } cases[] = {
        {"an empty folder goes", true, {}, {}},
        {"a folder with only Finder's view file goes", true, {"f/.DS_Store"}, {}},
        {"a folder that holds a file stays", true, {"f/.DS_Store", "f/mine.txt"}, {"f/", "f/.DS_Store", "f/mine.txt"}},
        {"a folder that holds only emptied folders goes", true, {"f/sub/.DS_Store", "f/sub/deeper/.DS_Store"}, {}},
        {"a folder that holds a file deep down stays, with what holds it", true,
         {"f/empty/.DS_Store", "f/sub/deeper/mine.txt"},
         {"f/", "f/sub/", "f/sub/deeper/", "f/sub/deeper/mine.txt"}},
        {"a hidden file is a file", true, {"f/.mine"}, {"f/", "f/.mine"}},
        {"a file in its place stays", false, {"f"}, {"f"}},
        {"no folder at all", false, {"other"}, {"other"}},
    };
    // The same step for every case: tidy work/f, with work as its base.
    const FileOp::RemoveEmptyFolder tidy{work / "f", work};
    const auto prepare = [&](const auto& c) {
        // Each pass rebuilds work from nothing, so the script pass never sees what the user's pass
        // left.
        fs::remove_all(work);
        fs::create_directories(work);
        if (c.folder) fs::create_directories(work / "f");
        for (const auto& file : c.files) write_file(work / file, "");
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prepare(c);
        const auto done = apply({tidy});
        ASSERT_TRUE(done) << error_text(done.error());
        EXPECT_EQ(fixtures::list_tree(work), c.left) << "as the user";

        prepare(c);
        // The script text is run straight in /bin/sh, with no prompt, so its tidying can be
        // compared with the user's pass on the same case.
        const auto script =
            fixtures::run_program("/bin/sh", {"-c", admin_script(AdminWork{.tidies = {tidy}, .marker = scratch / "m"})});
        EXPECT_EQ(script.status, 0) << script.err;
        EXPECT_EQ(fixtures::list_tree(work), c.left) << "in the administrator script";
    }
    // A link to a folder is neither entered nor taken.
    prepare(cases[0]);
    fs::create_directories(scratch / "elsewhere/empty");
    fs::create_directory_symlink(scratch / "elsewhere", work / "f/link");
    ASSERT_TRUE(apply({tidy}));
    const auto script = fixtures::run_program("/bin/sh", {"-c", admin_script(AdminWork{.tidies = {tidy}, .marker = scratch / "m"})});
    EXPECT_EQ(script.status, 0) << script.err;
    // f stays because of the link, and the empty folder behind the link was not entered.
    EXPECT_TRUE(fs::is_symlink(work / "f/link"));
    EXPECT_TRUE(fs::is_directory(scratch / "elsewhere/empty"));
    // The log file is absent, so neither pass started any of the tools installed under root.
    EXPECT_FALSE(fs::exists(root / "var/log/standins.log")) << "no stand-in ran, so nobody was asked for a password";
}

}  // namespace
}  // namespace corvane
