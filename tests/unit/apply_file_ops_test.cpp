#include "install/apply_file_ops.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "install/admin_script.h"
#include "platform/system_root.h"
#include "unit/mock_command_runner.h"
#include "fixtures/fixtures.h"
#include "kit/temp_folder.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using ::testing::_;
using ::testing::Invoke;
using ::testing::Return;
using ::testing::StrictMock;
using kit::ScopedEnv;
using kit::TempFolder;

// What the administrator script looked like while osascript had it.
struct SeenScript {
    fs::path path;
    std::string text;
    fs::perms folder_perms = fs::perms::none;
};

class ApplyFileOps : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(tmp); }

    // Expects the one osascript call; records the script, then answers with `outcome` after
    // running `effect` (what the script would have done).
    void expect_osascript(Result<ProcessOutput> outcome, std::function<void()> effect = [] {}) {
        EXPECT_CALL(runner, run(::testing::Field(&ProcessRequest::program, "/usr/bin/osascript")))
            .WillOnce(Invoke([this, outcome, effect](const ProcessRequest& request) {
                EXPECT_TRUE(request.capture_output);
                EXPECT_EQ(request.args.size(), 2u);
                EXPECT_EQ(request.args.at(0), "-e");
                EXPECT_EQ(request.args.at(1), admin_applescript(admin_script_path_of(request.args.at(1)).native()));
                seen.path = admin_script_path_of(request.args.at(1));
                seen.text = fixtures::read_file(seen.path);
                seen.folder_perms = fs::status(seen.path.parent_path()).permissions();
                effect();
                return outcome;
            }));
    }

    bool tmp_is_empty() const { return fs::is_empty(tmp); }

    TempFolder work;
    fs::path tmp = work / "tmp";
    ScopedEnv tmpdir{"TMPDIR", tmp.native()};
    StrictMock<MockCommandRunner> runner;
    SeenScript seen;
};

TEST_F(ApplyFileOps, EmptyListAsksNothingAndLeavesNoFolder) {
    EXPECT_TRUE(apply_file_ops({}, runner));
    EXPECT_TRUE(tmp_is_empty());
}

TEST_F(ApplyFileOps, CopiesFilesWithTheirPermissionsIntoNewFolders) {
    fixtures::write_file(work / "src/tool.sh", "#!/bin/sh\necho new\n");
    fs::permissions(work / "src/tool.sh", fs::perms(0750));
    fixtures::write_file(work / "dst/old/tool.sh", "old contents that are longer than the new ones");
    fs::create_symlink(work / "src/tool.sh", work / "src/link.sh");

    const auto done = apply_file_ops({FileOp::Copy{work / "src/tool.sh", work / "dst/a/b/tool.sh"},
                                      FileOp::Copy{work / "src/tool.sh", work / "dst/old/tool.sh"},
                                      FileOp::Copy{work / "src/link.sh", work / "dst/linked.sh"}},
                                     runner);

    ASSERT_TRUE(done) << error_text(done.error());
    for (const auto* target : {"dst/a/b/tool.sh", "dst/old/tool.sh", "dst/linked.sh"}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(fixtures::read_file(work / target), "#!/bin/sh\necho new\n");
        EXPECT_EQ(fs::status(work / target).permissions(), fs::perms(0750));
        EXPECT_FALSE(fs::is_symlink(work / target));
    }
    EXPECT_TRUE(tmp_is_empty());
}

TEST_F(ApplyFileOps, CopiesFoldersWithDitto) {
    fs::create_directories(work / "src/Tool.app/Contents");
    fs::create_directory_symlink(work / "src/Tool.app", work / "src/Alias.app");
    EXPECT_CALL(runner, run(IsRequest("/usr/bin/ditto",
                                      std::vector<std::string>{work / "src/Tool.app", work / "Apps/Corvane/Tool.app"},
                                      false)))
        .WillOnce(Return(exited(0)));
    EXPECT_CALL(runner, run(IsRequest("/usr/bin/ditto",
                                      std::vector<std::string>{work / "src/Alias.app", work / "Apps/Alias.app"}, false)))
        .WillOnce(Return(exited(0)));

    const auto done = apply_file_ops({FileOp::Copy{work / "src/Tool.app", work / "Apps/Corvane/Tool.app"},
                                      FileOp::Copy{work / "src/Alias.app", work / "Apps/Alias.app"}},
                                     runner);

    ASSERT_TRUE(done) << error_text(done.error());
    EXPECT_TRUE(fs::is_directory(work / "Apps/Corvane")) << "ditto is handed an existing parent";
}

TEST_F(ApplyFileOps, RemovesFilesFoldersAndLinksButNotWhatLinksPointTo) {
    fixtures::write_file(work / "file", "x");
    fixtures::write_file(work / "tree/a/b/c", "x");
    fixtures::write_file(work / "kept/inside", "x");
    fs::create_directory_symlink(work / "kept", work / "folder-link");
    fs::create_symlink(work / "kept/inside", work / "file-link");
    fs::create_symlink(work / "nowhere", work / "dangling");

    const auto done = apply_file_ops({FileOp::Remove{work / "file"}, FileOp::Remove{work / "tree"},
                                      FileOp::Remove{work / "folder-link"}, FileOp::Remove{work / "file-link"},
                                      FileOp::Remove{work / "dangling"}, FileOp::Remove{work / "never-there"}},
                                     runner);

    ASSERT_TRUE(done) << error_text(done.error());
    for (const auto* gone : {"file", "tree", "folder-link", "file-link", "dangling"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(work / gone))) << gone;
    EXPECT_EQ(fixtures::read_file(work / "kept/inside"), "x");
    EXPECT_TRUE(tmp_is_empty());
}

TEST_F(ApplyFileOps, OnlyFailedOperationsAndRunsGoIntoOneScriptInOrder) {
    fixtures::write_file(work / "src/ok.txt", "ok");
    fixtures::write_file(work / "blocker", "a file where a folder should be");
    fs::create_directories(work / "src/Tool.app");
    fixtures::write_file(work / "gone", "x");

    const FileOp missing_source = FileOp::Copy{work / "src/missing.txt", work / "dst/missing.txt"};
    const FileOp blocked_parent = FileOp::Copy{work / "src/ok.txt", work / "blocker/ok.txt"};
    const FileOp failing_ditto = FileOp::Copy{work / "src/Tool.app", work / "dst/Tool.app"};
    const FileOp installer = FileOp::Run{system_path("/usr/sbin/installer"), {"-pkg", work / "T.pkg", "-target", "/"}};

    EXPECT_CALL(runner, run(IsRequest("/usr/bin/ditto",
                                      std::vector<std::string>{work / "src/Tool.app", work / "dst/Tool.app"}, false)))
        .WillOnce(Return(exited(1)));
    expect_osascript(exited(0), [&] {
        for (const auto* target : {"dst/missing.txt", "dst/Tool.app"}) fixtures::write_file(work / target, "");
        fs::remove(work / "blocker");
        fixtures::write_file(work / "blocker/ok.txt", "");
    });

    const auto done = apply_file_ops({FileOp::Copy{work / "src/ok.txt", work / "dst/ok.txt"}, missing_source,
                                      FileOp::Remove{work / "gone"}, blocked_parent, failing_ditto, installer},
                                     runner);

    ASSERT_TRUE(done) << error_text(done.error());
    const std::vector<FileOp> failed = {missing_source, blocked_parent, failing_ditto, installer};
    EXPECT_EQ(seen.text, admin_script(failed));
    EXPECT_THAT(seen.text, ::testing::HasSubstr("\n" + system_path("/bin/mkdir").native() + " -p '" +
                                                (work / "dst").native() + "'\n"));
    EXPECT_EQ(seen.path.filename(), "corvane-install.sh");
    EXPECT_EQ(seen.path.parent_path().parent_path(), tmp);
    EXPECT_EQ(seen.folder_perms, fs::perms::owner_all) << "nobody else may swap the script";
    EXPECT_TRUE(tmp_is_empty());
}

TEST_F(ApplyFileOps, ARunAlwaysAsksEvenWhenAllElseWorked) {
    expect_osascript(exited(0));
    const auto done = apply_file_ops({FileOp::Remove{work / "absent"}, FileOp::Run{"/opt/x", {"--go"}}}, runner);
    ASSERT_TRUE(done) << error_text(done.error());
    EXPECT_EQ(seen.text, "#!/bin/sh\nset -e\n'/opt/x' '--go'\n");
    EXPECT_TRUE(tmp_is_empty());
}

TEST_F(ApplyFileOps, OsascriptOutcomes) {
    const struct {
        std::string name;
        Result<ProcessOutput> outcome;
        std::string error;
    } cases[] = {
        {"prompt closed", exited(1, "0:77: execution error: User canceled. (-128)\n"),
         "Install cancelled — the admin password prompt was closed"},
        {"script failed", exited(1, " \n0:92: execution error: ditto: /w/x: No such file or directory (1)\n\n"),
         "Admin install step failed: 0:92: execution error: ditto: /w/x: No such file or directory (1)"},
        {"killed without output", exited(137), "Admin install step failed: "},
        {"-128 only on standard output", ProcessOutput{.status = 1, .out = "-128", .err = "denied"},
         "Admin install step failed: denied"},
        {"cannot start", fail("No such file or directory"),
         "Couldn't ask for admin permission: No such file or directory"},
        {"a copy that did not land", exited(0), "Couldn't write " + (work / "dst/b").native()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_osascript(c.outcome, [&] { fixtures::write_file(work / "dst/a", ""); });
        const auto done = apply_file_ops(
            {FileOp::Copy{work / "absent-a", work / "dst/a"}, FileOp::Copy{work / "absent-b", work / "dst/b"}}, runner);
        ASSERT_FALSE(done);
        EXPECT_EQ(error_text(done.error()), c.error);
        EXPECT_TRUE(tmp_is_empty()) << "the script's folder goes in every case";
        ::testing::Mock::VerifyAndClearExpectations(&runner);
        fs::remove_all(work / "dst");
    }
}

TEST_F(ApplyFileOps, NoTemporaryFolderNoPrompt) {
    ScopedEnv no_tmp("TMPDIR", (work / "no-such-folder").native());
    const auto done = apply_file_ops({FileOp::Run{"/opt/x", {}}}, runner);
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().causes().empty());
    EXPECT_FALSE(done.error().message().empty());
}

}  // namespace
}  // namespace corvane
