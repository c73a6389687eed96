// apply_file_ops against the stand-in tools in a temporary system root: ditto for folders,
// osascript for the password prompt, the administrator script run by the real shell. (The
// user's answers to the prompt are tested in admin_install_test.cpp.)
#include <gtest/gtest.h>

#include <sstream>

#include "fixtures/fixtures.h"
#include "install/admin_script.h"
#include "install/apply_file_ops.h"
#include "platform/process.h"
#include "platform/system_root.h"
#include "kit/temp_folder.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using fixtures::read_file;
using fixtures::write_file;
using kit::ScopedEnv;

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
        for (std::string line; std::getline(log, line);)
            if (line.find("\"" + std::string(tool) + "\"") != std::string::npos) ++calls;
        return calls;
    }

    Status apply(std::vector<FileOp> ops) { return apply_file_ops(std::move(ops), system_runner()); }

    // A step of the script that only the shell can do: the shell command `command`.
    static FileOp shell(const std::string& command) { return FileOp::Run{system_path("/bin/sh"), {"-c", command}}; }

    fixtures::TempDir scratch;
    fs::path root = scratch / "root";
    fs::path home = scratch / "home";
    fs::path tmp = scratch / "tmp";
    fs::path work = scratch / "work";
    ScopedEnv root_env{"CORVANE_SYSTEM_ROOT", root.native()};
    ScopedEnv home_env{"HOME", home.native()};
    ScopedEnv tmp_env{"TMPDIR", tmp.native()};
    ScopedEnv quiet{"CORVANE_STANDINS_QUIET", "1"};
    ScopedEnv admin{"CORVANE_SIM_ADMIN", std::nullopt};
};

TEST_F(ApplyFileOpsWithStandIns, FoldersGoThroughDittoWithoutAPrompt) {
    write_file(work / "Tool.vst3/Contents/x86_64-linux/Tool.so", "binary", fs::perms(0755));
    fs::create_symlink("x86_64-linux", work / "Tool.vst3/Contents/current");
    const auto target = system_path("/Library/Audio/Plug-Ins/VST3/Tool.vst3");

    const auto done = apply({FileOp::Remove{target}, FileOp::Copy{work / "Tool.vst3", target}});

    ASSERT_TRUE(done) << error_text(done.error());
    EXPECT_EQ(read_file(target / "Contents/x86_64-linux/Tool.so"), "binary");
    EXPECT_EQ(fs::status(target / "Contents/x86_64-linux/Tool.so").permissions(), fs::perms(0755));
    EXPECT_EQ(fs::read_symlink(target / "Contents/current"), "x86_64-linux");
    EXPECT_EQ(calls_of("ditto"), 1);
    EXPECT_EQ(calls_of("osascript"), 0);
    EXPECT_TRUE(fs::is_empty(tmp));
}

TEST_F(ApplyFileOpsWithStandIns, FailedStepsRunTogetherAfterOnePrompt) {
    // The copies can only work once the script's first step has made their sources.
    const auto made = work / "made";
    const auto file_target = system_path("/Library/Application Support/Corvane/made.txt");
    const auto folder_target = system_path("/Applications/Corvane/Made.app");
    const auto done = apply({
        shell("mkdir -p '" + (made / "Made.app/Contents").native() + "' && echo hi > '" + (made / "made.txt").native() +
              "'"),
        FileOp::Copy{made / "made.txt", file_target},
        FileOp::Copy{made / "Made.app", folder_target},
    });

    ASSERT_TRUE(done) << error_text(done.error());
    EXPECT_EQ(read_file(file_target), "hi\n");
    EXPECT_TRUE(fs::is_directory(folder_target / "Contents"));
    EXPECT_EQ(calls_of("osascript"), 1);
    EXPECT_TRUE(fs::is_empty(tmp));
}

TEST_F(ApplyFileOpsWithStandIns, TheShellGetsTheScriptPathUnescaped) {
    tmp = scratch / "tmp \"quoted\" back\\slash it's";
    fs::create_directories(tmp);
    ScopedEnv odd_tmp("TMPDIR", tmp.native());
    const auto proof = work / "ran";
    fs::create_directories(work);

    const auto done = apply({shell("touch '" + proof.native() + "'")});

    ASSERT_TRUE(done) << error_text(done.error());
    EXPECT_TRUE(fs::exists(proof)) << "the script ran";
    EXPECT_TRUE(fs::is_empty(tmp));
}

TEST_F(ApplyFileOpsWithStandIns, ACopyTheScriptDidNotLeaveIsReported) {
    // The source appears only for the script, which copies it and then loses the target.
    const auto target = system_path("/Library/OFX/Plugins/Gone.ofx.bundle");
    const auto late = work / "late";

    const auto done = apply({shell("mkdir -p '" + late.native() + "'"), FileOp::Copy{late, target},
                             shell("rm -rf '" + target.native() + "'")});

    ASSERT_FALSE(done);
    EXPECT_EQ(error_text(done.error()), "Couldn't write " + target.native());
    EXPECT_TRUE(fs::is_directory(late)) << "the script ran";
    EXPECT_TRUE(fs::is_empty(tmp));
}

// Both ways of removing a folder an uninstall emptied, as the user and in the administrator
// script, take the same folders and leave the same ones.
TEST_F(ApplyFileOpsWithStandIns, EmptiedFoldersGoTheSameWayInBothPasses) {
    const struct {
        std::string name;
        bool folder;                     // the folder to tidy is made
        std::vector<std::string> files;  // below the work folder
        std::vector<std::string> left;   // the work folder afterwards
    } cases[] = {
        {"an empty folder goes", true, {}, {}},
        {"a folder with only Finder's view file goes", true, {"f/.DS_Store"}, {}},
        {"a folder that holds a file stays", true, {"f/.DS_Store", "f/mine.txt"}, {"f/", "f/.DS_Store", "f/mine.txt"}},
        {"a folder that holds a folder stays", true, {"f/sub/.DS_Store"}, {"f/", "f/sub/", "f/sub/.DS_Store"}},
        {"a file in its place stays", false, {"f"}, {"f"}},
        {"no folder at all", false, {"other"}, {"other"}},
    };
    const FileOp tidy = FileOp::RemoveEmptyFolder{work / "f"};
    const auto prepare = [&](const auto& c) {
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
        const auto script = fixtures::run_program("/bin/sh", {"-c", admin_script(std::vector{tidy})});
        EXPECT_EQ(script.status, 0) << script.err;
        EXPECT_EQ(fixtures::list_tree(work), c.left) << "in the administrator script";
    }
    EXPECT_FALSE(fs::exists(root / "var/log/standins.log")) << "no stand-in ran, so nobody was asked for a password";
}

}  // namespace
}  // namespace corvane
