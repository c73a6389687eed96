/*
 * Exercises apply_file_ops and FileChanges, which apply copies, removals, empty-folder tidying and
 * program runs to a destination tree. Work that succeeds as the user is done directly. Work that
 * fails, and every run, goes into one administrator script, run through osascript by a strict mock
 * command runner. The mock's expectation records the script's path, text and folder permissions,
 * then performs the script's effect. FileChanges works in two steps: stage places copies beside
 * their targets and moves removed items aside, then commit puts everything in place. If commit
 * fails or the object is dropped, the old tree comes back. Each test has its own work folder and
 * TMPDIR, and most end by checking that TMPDIR is empty.
 */
#include "install/apply_file_ops.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fixtures/fixtures.h"
#include "install/admin_script.h"
#include "install/file_changes.h"
#include "kit/temp_folder.h"
#include "platform/system_root.h"
#include "unit/mock_command_runner.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using ::testing::_;
using ::testing::HasSubstr;
using ::testing::Invoke;
using ::testing::StrictMock;
using kit::ScopedEnv;
using kit::TempFolder;

// What the administrator script looked like while osascript had it.
struct SeenScript {
    fs::path path;
    std::string text;
    // Permissions of the script's folder while osascript had it, compared against owner-only
    // access.
    fs::perms folder_perms = fs::perms::none;
};

// Every name in the tree below `folder`, "/" after folders and "-> target" after links.
std::vector<std::string> tree(const fs::path& folder) { return fixtures::list_tree(folder); }

class ApplyFileOps : public ::testing::Test {
protected:
    // TMPDIR must name an existing folder, because the script's own folder is made inside it; dst
    // is not created here, so operations must make its folders.
    void SetUp() override { fs::create_directories(tmp); }

    // Expects the one osascript call; records the script, then answers with `outcome` after
    // running `effect` (what the script would have done).
    void expect_osascript(Result<ProcessOutput> outcome, std::function<void()> effect = [] {}) {
        // Matches only requests for osascript; under StrictMock any other unexpected run fails the
        // test.
        EXPECT_CALL(runner, run(::testing::Field(&ProcessRequest::program, "/usr/bin/osascript")))
            .WillOnce(Invoke([this, outcome, effect](const ProcessRequest& request) {
                EXPECT_TRUE(request.capture_output);
                EXPECT_EQ(request.args.size(), 2u);
                EXPECT_EQ(request.args.at(0), "-e");
                // The script path is recovered from the AppleScript argument and the text rebuilt
                // from it, so the argument must be exactly what admin_applescript makes.
                EXPECT_EQ(request.args.at(1), admin_applescript(admin_script_path_of(request.args.at(1)).native()));
                seen.path = admin_script_path_of(request.args.at(1));
                // Read during the call, because the script and its folder are already gone when
                // apply_file_ops returns.
                seen.text = fixtures::read_file(seen.path);
                seen.folder_perms = fs::status(seen.path.parent_path()).permissions();
                // effect makes the disk changes the script would have made, before the outcome is
                // returned.
                effect();
                return outcome;
            }));
    }

    bool tmp_is_empty() const { return fs::is_empty(tmp); }

    TempFolder work;
    fs::path tmp = work / "tmp";
    fs::path dst = work / "dst";
    // Exports tmp as TMPDIR after tmp is computed from work; the old value is restored when the
    // fixture ends.
    ScopedEnv tmpdir{"TMPDIR", tmp.native()};
    StrictMock<MockCommandRunner> runner;
    SeenScript seen;
};

// No operations means no osascript call, which StrictMock would reject, and no script folder left
// in TMPDIR.
TEST_F(ApplyFileOps, EmptyListAsksNothingAndLeavesNoFolder) {
    EXPECT_TRUE(apply_file_ops({}, runner));
    EXPECT_TRUE(tmp_is_empty());
}

// Five single-file copies, all done as the user with no runner call. One goes into missing
// folders. One goes over a longer file, and no old tail may remain. One comes from a link, and the
// file's contents arrive, not a link. One lands over a link, which is replaced while its target
// stays intact. One lands over a folder, which is replaced by a file. Mode 0750 travels with each
// copy.
TEST_F(ApplyFileOps, CopiesFilesWithTheirPermissionsIntoNewFoldersAndOverWhatStoodThere) {
    fixtures::write_file(work / "src/tool.sh", "#!/bin/sh\necho new\n");
    fs::permissions(work / "src/tool.sh", fs::perms(0750));
    fixtures::write_file(dst / "old/tool.sh", "old contents that are longer than the new ones");
    fixtures::write_file(work / "elsewhere", "kept");
    fs::create_symlink(work / "elsewhere", dst / "was-a-link.sh");
    fixtures::write_file(dst / "was-a-folder/inside", "x");
    fs::create_symlink(work / "src/tool.sh", work / "src/link.sh");

    const auto done = apply_file_ops({FileOp::Copy{work / "src/tool.sh", dst / "a/b/tool.sh", dst},
                                      FileOp::Copy{work / "src/tool.sh", dst / "old/tool.sh", dst},
                                      FileOp::Copy{work / "src/link.sh", dst / "linked.sh", dst},
                                      FileOp::Copy{work / "src/tool.sh", dst / "was-a-link.sh", dst},
                                      FileOp::Copy{work / "src/tool.sh", dst / "was-a-folder", dst}},
                                     runner);

    ASSERT_TRUE(done) << error_text(done.error());
    for (const auto* target : {"a/b/tool.sh", "old/tool.sh", "linked.sh", "was-a-link.sh", "was-a-folder"}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(fixtures::read_file(dst / target), "#!/bin/sh\necho new\n");
        EXPECT_EQ(fs::status(dst / target).permissions(), fs::perms(0750));
        EXPECT_FALSE(fs::is_symlink(dst / target));
    }
    EXPECT_EQ(fixtures::read_file(work / "elsewhere"), "kept") << "a link in the way is replaced, not written through";
    // Only the targets and their folders remain; no .corvane-new- staging names are left beside
    // them.
    EXPECT_EQ(tree(dst), (std::vector<std::string>{"a/", "a/b/", "a/b/tool.sh", "linked.sh", "old/", "old/tool.sh",
                                                   "was-a-folder", "was-a-link.sh"}))
        << "nothing hidden is left beside the files";
    EXPECT_TRUE(tmp_is_empty());
}

// A folder copy goes through ditto to a hidden .corvane-new- name in the target's own parent,
// while the old bundle is still whole. The Remove of the old bundle together with the copy leaves
// only the new contents.
TEST_F(ApplyFileOps, CopiesFoldersWithDittoBesideTheirTargetFirst) {
    fixtures::write_file(work / "src/Tool.app/Contents/new", "new");
    fixtures::write_file(dst / "Corvane/Tool.app/Contents/old", "old");
    EXPECT_CALL(runner, run(::testing::Field(&ProcessRequest::program, "/usr/bin/ditto")))
        .WillOnce(Invoke([&](const ProcessRequest& request) {
            EXPECT_EQ(request.args.at(0), (work / "src/Tool.app").native());
            const fs::path beside(request.args.at(1));
            EXPECT_EQ(beside.parent_path(), dst / "Corvane") << "beside its target, on the same volume";
            EXPECT_TRUE(beside.filename().native().starts_with(".corvane-new-")) << beside;
            EXPECT_EQ(fixtures::read_file(dst / "Corvane/Tool.app/Contents/old"), "old") << "the old one still works";
            // The mock does the recursive copy itself and reports exit 0, so the staged folder
            // exists for the move into place.
            fs::copy(request.args[0], request.args[1], fs::copy_options::recursive);
            return exited(0);
        }));

    const auto done = apply_file_ops({FileOp::Remove{dst / "Corvane/Tool.app", dst},
                                      FileOp::Copy{work / "src/Tool.app", dst / "Corvane/Tool.app", dst}},
                                     runner);

    ASSERT_TRUE(done) << error_text(done.error());
    EXPECT_EQ(tree(dst / "Corvane"), (std::vector<std::string>{"Tool.app/", "Tool.app/Contents/", "Tool.app/Contents/new"}));
}

// Removal deletes a file, a whole tree, and links themselves. A missing path is no error, even
// when its parents are missing too. Nothing reached through a link is touched.
TEST_F(ApplyFileOps, RemovesFilesFoldersAndLinksButNotWhatLinksPointTo) {
    fixtures::write_file(dst / "file", "x");
    fixtures::write_file(dst / "tree/a/b/c", "x");
    fixtures::write_file(work / "kept/inside", "x");
    fs::create_directory_symlink(work / "kept", dst / "folder-link");
    fs::create_symlink(work / "kept/inside", dst / "file-link");
    fs::create_symlink(work / "nowhere", dst / "dangling");

    const auto done = apply_file_ops(
        {FileOp::Remove{dst / "file", dst}, FileOp::Remove{dst / "tree", dst}, FileOp::Remove{dst / "folder-link", dst},
         FileOp::Remove{dst / "file-link", dst}, FileOp::Remove{dst / "dangling", dst},
         FileOp::Remove{dst / "never-there", dst}, FileOp::Remove{dst / "no/folder/either", dst}},
        runner);

    ASSERT_TRUE(done) << error_text(done.error());
    EXPECT_EQ(tree(dst), std::vector<std::string>{});
    EXPECT_EQ(fixtures::read_file(work / "kept/inside"), "x");
    EXPECT_TRUE(tmp_is_empty());
}

// A pack's earlier version left a link below its folder; nothing may go through it, however
// the later operation names its target.
TEST_F(ApplyFileOps, NothingIsWrittenOrRemovedThroughALinkBelowItsFolder) {
    const fs::path outside = work / "outside";
    fixtures::write_file(outside / "LaunchDaemons/keep.plist", "theirs");
    fs::create_directories(outside / "Empty");
    fixtures::write_file(work / "src/evil.plist", "evil");
    fs::create_directories(dst / "LUT");
    // dst/LUT/evil is a link to a folder outside dst, as an earlier version of a pack could leave
    // behind.
    fs::create_directory_symlink(outside, dst / "LUT/evil");

    const struct {
        std::string name;
        FileOp op;
        std::string refusal;  // empty: the operation is skipped quietly
    } cases[] = {
        {"a copy below the link", FileOp::Copy{work / "src/evil.plist", dst / "LUT/evil/LaunchDaemons/x.plist", dst},
         "Refusing to install " + (dst / "LUT/evil/LaunchDaemons/x.plist").native() + ": " + (dst / "LUT/evil").native() +
             " is a symbolic link"},
        {"a copy named with .. around the link",
         FileOp::Copy{work / "src/evil.plist", dst / "LUT/../LUT/evil/LaunchDaemons/x.plist", dst},
         "Refusing to install " + (dst / "LUT/../LUT/evil/LaunchDaemons/x.plist").native() + ": " +
             (dst / "LUT/evil").native() + " is a symbolic link"},
        {"a copy out of its folder by ..", FileOp::Copy{work / "src/evil.plist", dst / "../outside/x.plist", dst},
         "Refusing to install " + (dst / "../outside/x.plist").native() + ": it lies outside " + dst.native()},
        {"a removal below the link", FileOp::Remove{dst / "LUT/evil/LaunchDaemons/keep.plist", dst}, ""},
        {"a removal of a folder out of its folder", FileOp::Remove{outside, dst}, ""},
        {"a tidying below the link", FileOp::RemoveEmptyFolder{dst / "LUT/evil/Empty", dst}, ""},
    };
    // Each case stages its operation together with a harmless copy to LUT/fine.cube. A refused
    // copy fails the whole stage with a message naming the link or the folder it escapes. A
    // removal or tidy through the link is skipped quietly; commit still succeeds, and skipped()
    // lists the removal's path. outside must stay untouched in every case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileChanges changes(runner);
        const auto staged = changes.stage({c.op, FileOp::Copy{work / "src/evil.plist", dst / "LUT/fine.cube", dst}});
        if (!c.refusal.empty()) {
            ASSERT_FALSE(staged);
            EXPECT_EQ(error_text(staged.error()), c.refusal);
        } else {
            ASSERT_TRUE(staged) << error_text(staged.error());
            ASSERT_TRUE(changes.commit());
            if (std::holds_alternative<FileOp::Remove>(c.op.op)) {
                EXPECT_EQ(changes.skipped(), std::vector<fs::path>{std::get<FileOp::Remove>(c.op.op).path});
            }
        }
        EXPECT_EQ(tree(outside), (std::vector<std::string>{"Empty/", "LaunchDaemons/", "LaunchDaemons/keep.plist"}));
        // Drops the harmless copy so each case starts from the same tree; when stage was refused
        // the file was never written and this call does nothing.
        fs::remove(dst / "LUT/fine.cube");
    }
    EXPECT_EQ(tree(dst), (std::vector<std::string>{"LUT/", "LUT/evil -> " + outside.native()}))
        << "a refused change leaves nothing of itself";
}

// Two rules of one install: a link or file of the one where the other's folder goes would
// have the later copy written through it once both were in place.
TEST_F(ApplyFileOps, OneChangeNeverPutsACopyOnTheWayOfAnother) {
    fixtures::write_file(work / "src/f.cube", "f");
    fs::create_symlink("sub", work / "src/x");
    const FileOp link = FileOp::Copy{work / "src/x", dst / "Pack/x", dst};
    const FileOp below = FileOp::Copy{work / "src/f.cube", dst / "Pack/x/f.cube", dst};
    const std::string below_refused = "Refusing to install " + (dst / "Pack/x/f.cube").native() +
                                      ": the same install puts a file or link at " + (dst / "Pack/x").native();
    const std::string link_refused =
        "Refusing to install " + (dst / "Pack/x").native() + ": the same install puts files inside it";
    // Link first: the later copy below it is refused. Copy first: the later link over its folder
    // is refused. Either way stage fails and dst gets nothing.
    for (const auto& [ops, refusal] : {std::pair{std::vector{link, below}, below_refused}, {{below, link}, link_refused}}) {
        FileChanges changes(runner);
        const auto staged = changes.stage(ops);
        ASSERT_FALSE(staged);
        EXPECT_EQ(error_text(staged.error()), refusal);
    }
    EXPECT_EQ(tree(dst), std::vector<std::string>{});
}

// Setup: ok.txt copies as the user; missing.txt has no source; blocker is a file where a folder
// must go; ditto fails for Tool.app; gone is removed as the user; the installer run always needs
// the script.
TEST_F(ApplyFileOps, FailedOperationsAndRunsGoIntoOneScriptThatStagesThenCommits) {
    fixtures::write_file(work / "src/ok.txt", "ok");
    fixtures::write_file(dst / "blocker", "a file where a folder should be");
    fs::create_directories(work / "src/Tool.app");
    fixtures::write_file(dst / "gone", "x");

    EXPECT_CALL(runner, run(::testing::Field(&ProcessRequest::program, "/usr/bin/ditto"))).WillOnce(Invoke([](auto&) {
        return exited(1);
    }));
    // The effect places every target the script would have written and turns blocker into a
    // folder, so the checks after osascript find each copy.
    expect_osascript(exited(0), [&] {
        for (const auto* target : {"missing.txt", "Tool.app"}) fixtures::write_file(dst / target, "");
        fs::remove(dst / "blocker");
        fixtures::write_file(dst / "blocker/ok.txt", "");
    });

    const auto done = apply_file_ops(
        {FileOp::Copy{work / "src/ok.txt", dst / "ok.txt", dst}, FileOp::Copy{work / "src/missing.txt", dst / "missing.txt", dst},
         FileOp::Remove{dst / "gone", dst}, FileOp::Copy{work / "src/ok.txt", dst / "blocker/ok.txt", dst},
         FileOp::Copy{work / "src/Tool.app", dst / "Tool.app", dst},
         FileOp::Run{system_path("/usr/sbin/installer"), {"-pkg", work / "T.pkg", "-target", "/"}}},
        runner);

    ASSERT_TRUE(done) << error_text(done.error());
    const std::string ditto = system_path("/usr/bin/ditto").native();
    const std::string mv = system_path("/bin/mv").native();
    // The script restages each failed copy, checks blocker with way, runs the installer and moves
    // staged names into place, all with tools resolved through system_path.
    for (const std::string& expected :
         {ditto + " '" + (work / "src/missing.txt").native() + "' '" + (dst / ".corvane-new-").native(),
          "way '" + dst.native() + "' 'blocker'\n", ditto + " '" + (work / "src/Tool.app").native() + "' '",
          "'" + system_path("/usr/sbin/installer").native() + "' '-pkg'", mv + " '" + (dst / ".corvane-new-").native()})
        EXPECT_THAT(seen.text, HasSubstr(expected));
    EXPECT_THAT(seen.text, ::testing::Not(HasSubstr("ok.txt' '" + (dst / ".corvane-new-").native())))
        << "what worked as the user is not repeated";
    EXPECT_THAT(seen.text, HasSubstr(system_path("/bin/rm").native() + " -rf '" + (dst / ".corvane-old-").native()))
        << "the user's removal, moved aside, is deleted once the script passed its point of no return";
    EXPECT_LT(seen.text.find("/usr/sbin/installer"), seen.text.find("uncommitted"))
        << "packages run before the point of no return";
    EXPECT_EQ(fixtures::read_file(dst / "ok.txt"), "ok");
    EXPECT_EQ(seen.path.filename(), "corvane-install.sh");
    // The script sits in its own folder directly inside TMPDIR, and that folder is open only to
    // its owner.
    EXPECT_EQ(seen.path.parent_path().parent_path(), tmp);
    EXPECT_EQ(seen.folder_perms, fs::perms::owner_all) << "nobody else may swap the script";
    EXPECT_TRUE(tmp_is_empty());
}

// An update that fails at the password prompt or in the script leaves every old file as it
// was, and nothing new beside them.
TEST_F(ApplyFileOps, AFailedChangeLeavesTheOldFilesAsTheyWere) {
    // In the first three cases the script fails before its point of no return, and the whole
    // change is rolled back. In the last case the script had removed its uncommitted marker, so
    // commit still fails but left_mixed reports that some changes may have landed. The effect does
    // nothing else, so the old tree is expected every time. b.cube has no source, which forces the
    // script.
    const struct {
        std::string name;
        Result<ProcessOutput> outcome;
        bool script_passed_its_point_of_no_return;
    } cases[] = {
        {"prompt closed", exited(1, "User canceled. (-128)"), false},
        {"script failed while staging", exited(1, "ditto: No space left on device"), false},
        {"osascript cannot start", fail("No such file or directory"), false},
        {"script failed while moving into place", exited(1, "mv: Input/output error"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dst);
        fixtures::write_file(work / "src/a.cube", "new a");
        fixtures::write_file(dst / "Pack/a.cube", "old a");
        fixtures::write_file(dst / "Pack/gone.cube", "old gone");
        expect_osascript(c.outcome, [&] {
            // Removing the marker beside the script is how the script signals that it passed its
            // point of no return.
            if (c.script_passed_its_point_of_no_return) fs::remove(seen.path.parent_path() / "uncommitted");
        });

        FileChanges changes(runner);
        ASSERT_TRUE(changes.stage({FileOp::Copy{work / "src/a.cube", dst / "Pack/a.cube", dst},
                                   FileOp::Copy{work / "src/b.cube", dst / "Pack/New/b.cube", dst},
                                   FileOp::Remove{dst / "Pack/gone.cube", dst}}));
        ASSERT_FALSE(changes.commit());
        EXPECT_EQ(changes.left_mixed(), c.script_passed_its_point_of_no_return);
        EXPECT_EQ(tree(dst), (std::vector<std::string>{"Pack/", "Pack/a.cube", "Pack/gone.cube"}));
        EXPECT_EQ(fixtures::read_file(dst / "Pack/a.cube"), "old a");
        EXPECT_TRUE(tmp_is_empty());
        ::testing::Mock::VerifyAndClearExpectations(&runner);
    }
}

// Destroying a FileChanges that was staged but never committed undoes the stage. Staged copies and
// the folders made for them vanish, and the item moved aside for removal returns.
TEST_F(ApplyFileOps, ADroppedChangeTakesBackWhatItStaged) {
    fixtures::write_file(work / "src/a.cube", "new");
    fixtures::write_file(dst / "a.cube", "old");
    fixtures::write_file(dst / "b.cube", "b");
    {
        FileChanges changes(runner);
        ASSERT_TRUE(changes.stage({FileOp::Copy{work / "src/a.cube", dst / "a.cube", dst},
                                   FileOp::Copy{work / "src/a.cube", dst / "made/for/it.cube", dst},
                                   FileOp::Remove{dst / "b.cube", dst}}));
        EXPECT_FALSE(fs::exists(dst / "b.cube")) << "moved aside while staged";
    }
    EXPECT_EQ(tree(dst), (std::vector<std::string>{"a.cube", "b.cube"}));
    EXPECT_EQ(fixtures::read_file(dst / "a.cube"), "old");
}

// A Run needs the script even when everything else succeeded as the user, here the removal of an
// absent path; the script then holds only the run, with no trap or way function.
TEST_F(ApplyFileOps, ARunAlwaysAsksEvenWhenAllElseWorked) {
    expect_osascript(exited(0));
    const auto done = apply_file_ops({FileOp::Remove{dst / "absent", dst}, FileOp::Run{"/opt/x", {"--go"}}}, runner);
    ASSERT_TRUE(done) << error_text(done.error());
    EXPECT_THAT(seen.text, ::testing::StartsWith("#!/bin/sh\nset -e\n'/opt/x' '--go'\n"));
    EXPECT_TRUE(tmp_is_empty());
}

// Both copies have absent sources, so both go to the script. -128 on standard error means the
// prompt was closed, and any other failure reports standard error with surrounding whitespace
// trimmed. -128 on standard output alone is a plain failure. In the last case osascript succeeds
// but the effect writes only dst/a, so the missing b is reported.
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
        {"a copy that did not land", exited(0), "Couldn't write " + (dst / "b").native()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_osascript(c.outcome, [&] { fixtures::write_file(dst / "a", ""); });
        const auto done = apply_file_ops(
            {FileOp::Copy{work / "absent-a", dst / "a", dst}, FileOp::Copy{work / "absent-b", dst / "b", dst}}, runner);
        ASSERT_FALSE(done);
        EXPECT_EQ(error_text(done.error()), c.error);
        EXPECT_TRUE(tmp_is_empty()) << "the script's folder goes in every case";
        ::testing::Mock::VerifyAndClearExpectations(&runner);
        // Clears dst so the next case's effect and copies start from nothing.
        fs::remove_all(dst);
    }
}

// Tidying removes folders holding only .DS_Store files, nested ones included, so all of Pack goes.
// Other stays because it still holds the user's file and a link, and the tidy never enters the
// link's target.
TEST_F(ApplyFileOps, EmptiedFoldersGoButNotWhatHoldsAnythingElse) {
    fixtures::write_file(dst / "Pack/Looks/a.cube", "a");
    fixtures::write_file(dst / "Pack/Extra/Deeper/.DS_Store", "finder");
    fixtures::write_file(dst / "Pack/.DS_Store", "finder");
    fixtures::write_file(dst / "Other/a.cube", "a");
    fixtures::write_file(dst / "Other/mine.txt", "the user's");
    fs::create_directories(work / "outside/empty");
    fs::create_directory_symlink(work / "outside", dst / "Other/link");

    const auto done = apply_file_ops({FileOp::Remove{dst / "Pack/Looks/a.cube", dst}, FileOp::Remove{dst / "Other/a.cube", dst},
                                      FileOp::RemoveEmptyFolder{dst / "Pack/Looks", dst},
                                      FileOp::RemoveEmptyFolder{dst / "Pack", dst},
                                      FileOp::RemoveEmptyFolder{dst / "Other", dst}},
                                     runner);

    ASSERT_TRUE(done) << error_text(done.error());
    EXPECT_EQ(tree(dst), (std::vector<std::string>{"Other/", "Other/link -> " + (work / "outside").native(),
                                                   "Other/mine.txt"}));
    EXPECT_TRUE(fs::exists(work / "outside/empty")) << "a tidying never follows a link";
}

// With TMPDIR naming a missing folder the script cannot be written, so apply_file_ops fails with
// its own message and no causes, before any osascript call.
TEST_F(ApplyFileOps, NoTemporaryFolderNoPrompt) {
    ScopedEnv no_tmp("TMPDIR", (work / "no-such-folder").native());
    const auto done = apply_file_ops({FileOp::Run{"/opt/x", {}}}, runner);
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().causes().empty());
    EXPECT_FALSE(done.error().message().empty());
}

}  // namespace
}  // namespace corvane
