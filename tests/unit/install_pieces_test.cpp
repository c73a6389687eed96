// The small pieces of the install commands and the launcher's own update: when progress is
// reported and how it reads, which tags are the launcher's, where installers are saved, what an
// update prunes, the Finder call of the Trash, the temporary folder and the relaunch plan.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "install/download_asset.h"
#include "install/install_commands.h"
#include "install/installed_files.h"
#include "install/move_to_trash.h"
#include "install/progress.h"
#include "install/suite_update.h"
#include "platform/relaunch.h"
#include "platform/system_root.h"
#include "kit/recording_app.h"
#include "kit/temp_folder.h"
#include "support/temporary_folder.h"
#include "unit/mock_command_runner.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using ::testing::_;
using ::testing::Return;

// The cases show a report each time the running total crosses a 262144-byte boundary, and when
// received lands exactly on the stated total. Tracing "300 KiB in 100 KiB chunks": after 102400
// and 204800 no boundary is crossed; the third chunk brings 307200, past 262144, so there is one
// report of 307200. A chunk that crosses several boundaries reports once. A stated total of 1000
// that is passed at 1200 without landing on it reports nothing.
TEST(DownloadProgress, ReportsEveryStepAndAtTheTotal) {
    struct Case {
        const char* name;
        std::uint64_t total;
        std::vector<std::uint64_t> chunks;
        std::vector<std::uint64_t> reported;
    } cases[] = {
        {"100 KiB with a stated length: one report at the end", 102400, {40000, 40000, 22400}, {102400}},
        {"1 MiB in 64 KiB chunks", 1048576, std::vector<std::uint64_t>(16, 65536), {262144, 524288, 786432, 1048576}},
        {"300 KiB in 100 KiB chunks, total unknown", 0, {102400, 102400, 102400}, {307200}},
        {"one byte short of a step is no report", 0, {262143}, {}},
        {"a wrong total: the last bytes unreported", 1000, {600, 600}, {}},
        {"one chunk larger than several steps: one report", 0, {1 << 20}, {1 << 20}},
        {"the total reached after a step report", 262144 + 10, {262144, 10}, {262144, 262154}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadProgress progress(c.total);
        std::vector<std::uint64_t> reported;
        for (auto chunk : c.chunks)
            if (progress.add(chunk)) reported.push_back(progress.received());
        EXPECT_EQ(reported, c.reported);
    }
}

TEST(ProgressEvent, PayloadKeysInOrderAndPhaseReports) {
    kit::RecordingApp app;
    emit_progress(app, {.app_id = "tool", .phase = "download", .label = "Plug-in", .received = 262144,
                        .total = 1048576});
    // A phase event carries the same five keys, with received and total set to zero.
    emit_phase(app, "launcher", "done", "");
    // The quote in the id is escaped. The stray byte in the label is replaced by the three bytes
    // shown, while the valid two-byte sequence passes through unchanged.
    emit_phase(app, "t\"x", "install", "caf\xC3\xA9 \xFF");
    const auto events = app.events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].name, "progress");
    EXPECT_EQ(events[0].text, R"({"appId":"tool","phase":"download","label":"Plug-in","received":262144,"total":1048576})");
    EXPECT_EQ(events[1].text, R"({"appId":"launcher","phase":"done","label":"","received":0,"total":0})");
    EXPECT_EQ(events[2].text, "{\"appId\":\"t\\\"x\",\"phase\":\"install\",\"label\":\"caf\xC3\xA9 \xEF\xBF\xBD\",\"received\":0,\"total\":0}");
}

TEST(LauncherRelease, WhichTagsAreTheLaunchers) {
    struct Case {
        const char* tag;
        bool launcher;
    } cases[] = {{"v0.21.0", true}, {"v1", true}, {"v9-beta", true}, {"V0.21.0", false}, {"version-2", false},
                 {"v.2", false},    {"v", false}, {"", false},       {"lut-amber-v1.0.0", false}, {" v1", false}};
    // The cases accept a lowercase v followed directly by a digit, whatever comes after it. They
    // reject an uppercase V, a dot or letter after the v, a bare v, the empty tag, a prefixed tag
    // and a leading space.
    for (const auto& c : cases) EXPECT_EQ(is_launcher_tag(c.tag), c.launcher) << c.tag;
}

TEST(LauncherRelease, OwnComponent) {
    const Component component = launcher_component();
    EXPECT_EQ(component.id, "launcher");
    EXPECT_EQ(component.label, "Corvane");
    EXPECT_EQ(component.type, "installer");
    EXPECT_EQ(component.app_name, "Corvane.app");
    // Asset patterns are case-insensitive regular expressions, keyed by platform.
    EXPECT_EQ(component.assets.at("mac"), "(?i)\\.dmg$");
    EXPECT_EQ(component.assets.at("windows"), "(?i)setup\\.exe$");
    EXPECT_TRUE(component.map.empty() && component.download.empty() && component.launch.empty());
    EXPECT_FALSE(component.repo || component.tag_prefix || component.detect);
}

TEST(SavedFilesFolder, TheEntryNameIsOneFolder) {
    struct Case {
        const char* name;
        const char* folder;
    } cases[] = {{"Tool", "Tool"},         {"Colour Kit 2", "Colour Kit 2"}, {"A/B", "A-B"},
                 {"../../.ssh", "..-..-.ssh"}, {"..", "_"},                  {".", "_"}};
    // Each entry name becomes one folder under Downloads/Corvane in the home. Each slash turns
    // into a dash, and a name that is only "." or ".." becomes an underscore, so "../../.ssh"
    // stays a single name and cannot climb out.
    for (const auto& c : cases)
        EXPECT_EQ(saved_files_folder("/home/u", c.name), fs::path("/home/u/Downloads/Corvane") / c.folder) << c.name;
}

TEST(StaleFileRemovals, OldFilesNotKeptInRecordOrderAndOnlyInsideTheirFolders) {
    const std::vector<fs::path> locations = {"/L/LUT", "/h/Fusion/Templates", "/h/Fusion/Templates/Edit/Titles"};
    InstalledApp old{.version = "1",
                     .components = {{"a", {{"/L/LUT/1", "/L/LUT/P/2"}, "/Applications/Corvane/A.app"}},
                                    {"b", {{"/h/Fusion/Templates/Edit/Titles/3", "/L/LUT/1", "/h/Documents", "/L/LUT"}, {}}}}};
    // The new record keeps only /L/LUT/1, so every other old file is a candidate, taken in record
    // order: component a before b. /h/Documents lies outside every location and /L/LUT is itself a
    // location, so both are dropped. Titles/3 is paired with /h/Fusion/Templates, the outermost
    // location holding it, even though Titles is a location too. The copy of /L/LUT/1 in b is
    // kept, like the one in a.
    const auto removals = stale_file_removals(old, {"/L/LUT/1"}, locations);
    EXPECT_EQ(removals, (std::vector<FileOp>{FileOp::Remove{"/L/LUT/P/2", "/L/LUT"},
                                             FileOp::Remove{"/h/Fusion/Templates/Edit/Titles/3", "/h/Fusion/Templates"}}))
        << "a nested location is confined to the outermost; paths outside every location, and a location itself, "
           "are never removed";
    // Once the new list holds every old file that lies inside a location, nothing is removed.
    EXPECT_TRUE(stale_file_removals(old, {"/L/LUT/1", "/L/LUT/P/2", "/h/Fusion/Templates/Edit/Titles/3"}, locations)
                    .empty());
}

// Paths are normalised before matching: "Pack/../../LUT/b.cube" lands back in /L/LUT, while
// "../LUT-other" and "../../etc" leave it. An .app directly inside the system Applications folder
// gives that folder even though it is not in the list. A file inside a bundle, a non-.app file
// there, a location itself (with or without a trailing slash) and a relative path give none.
TEST(RemovalFolder, OnlyBelowAnInstallLocationOrAnAppInApplications) {
    const fs::path apps = system_path("/Applications");
    const std::vector<fs::path> locations = {"/L/LUT", apps / "Corvane"};
    const struct {
        fs::path path;
        std::optional<fs::path> folder;
    } cases[] = {
        {"/L/LUT/Pack/a.cube", fs::path("/L/LUT")},
        {"/L/LUT/Pack/../../LUT/b.cube", fs::path("/L/LUT")},
        {"/L/LUT/../LUT-other/a.cube", std::nullopt},
        {"/L/LUT/../../etc/passwd", std::nullopt},
        {"/L/LUT", std::nullopt},
        {"/L/LUT/", std::nullopt},
        {apps / "Corvane/Tool.app", apps / "Corvane"},
        {apps / "Tool.app", apps},
        {apps / "Tool.app/Contents/Info.plist", std::nullopt},
        {apps / "notes.txt", std::nullopt},
        {"relative/a.cube", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(removal_folder(c.path, locations), c.folder) << c.path;
}

// For each removed path, its parent folders are tidied up to, but not including, the outermost
// location, deepest first and each folder once; /L/LUT/Corvane comes last and appears once for
// three files. Under /h/Fusion/Templates, Edit holds the Titles location, so only Mine is tidied.
// A file or bundle directly in a location leaves nothing to tidy.
TEST(FoldersToTidy, OnlyFoldersBelowALocationThatHoldNone) {
    const std::vector<fs::path> locations = {"/L/LUT", "/h/Fusion/Templates", "/h/Fusion/Templates/Edit/Titles",
                                             "/Applications/Corvane"};
    const struct {
        std::string name;
        std::vector<fs::path> removed;
        std::vector<fs::path> folders;
    } cases[] = {
        {"every folder up to the location, deepest first",
         {"/L/LUT/Corvane/Emulsion/Warm.cube", "/L/LUT/Corvane/Emulsion/Film/Cold.cube", "/L/LUT/Corvane/Other/x"},
         {"/L/LUT/Corvane/Emulsion/Film", "/L/LUT/Corvane/Emulsion", "/L/LUT/Corvane/Other", "/L/LUT/Corvane"}},
        {"a file right in a location", {"/L/LUT/Warm.cube"}, {}},
        {"a folder that holds another location stays", {"/h/Fusion/Templates/Edit/Mine/a.setting"},
         {"/h/Fusion/Templates/Edit/Mine"}},
        {"an application bundle in its folder", {"/Applications/Corvane/Tool.app"}, {}},
        {"outside every location", {"/Applications/Tool.app", "/L/LUTs/x/y", "/elsewhere/a/b"}, {}},
        {"a location's name as a prefix is not the location", {"/L/LUT-old/a/b"}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(folders_to_tidy(c.removed, locations), c.folders) << c.name;
    EXPECT_TRUE(folders_to_tidy({"/L/LUT/a/b"}, {}).empty()) << "no known location: nothing is tidied";
}

TEST(MoveToTrash, FinderScriptWithTheEscapedPath) {
    MockCommandRunner runner;
    // Finder is asked through osascript to delete the POSIX file, with each quote and backslash in
    // the path escaped by a backslash.
    const std::string script = R"(tell application "Finder" to delete (POSIX file "/Applications/A \"b\" \\ c.app"))";
    EXPECT_CALL(runner, run(IsRequest("/usr/bin/osascript", std::vector<std::string>({"-e", script}), true)))
        .WillOnce(Return(exited(0)))
        .WillOnce(Return(exited(1, "  execution error: Finder got an error (-1728)\n")))
        .WillOnce(Return(fail("No such file or directory (os error 2)")));
    const fs::path path = R"(/Applications/A "b" \ c.app)";
    // The three runs: exit 0 succeeds. A non-zero exit becomes an error prefixed "Couldn't move it
    // to the Trash: ", with the output trimmed of its surrounding spaces and newline. A run that
    // cannot start passes its error through unchanged.
    EXPECT_TRUE(move_to_trash(path, runner));
    auto refused = move_to_trash(path, runner);
    ASSERT_FALSE(refused);
    EXPECT_EQ(error_text(refused.error()), "Couldn't move it to the Trash: execution error: Finder got an error (-1728)");
    auto not_started = move_to_trash(path, runner);
    ASSERT_FALSE(not_started);
    EXPECT_EQ(error_text(not_started.error()), "No such file or directory (os error 2)");
}

TEST(PruneAfterUpdate, OldBundleGoesOnlyWhenItMovedAndBothExist) {
    kit::TempFolder tmp;
    const auto bundle = [&](const char* name) {
        fs::create_directories(tmp / name);
        return (tmp / name).string();
    };
    const std::string old_app = bundle("Old.app"), new_app = bundle("New.app"), old_dir = bundle("OldFolder");
    const std::string missing = (tmp / "Missing.app").string();
    struct Case {
        const char* name;
        std::optional<std::string> old_path;
        std::optional<std::string> new_path;
        std::string new_id;
        bool trashed;
    } cases[] = {
        {"moved, both exist", old_app, new_app, "app", true},
        {"same path", new_app, new_app, "app", false},
        {"new path missing", old_app, missing, "app", false},
        {"old path gone already", missing, new_app, "app", false},
        {"old path is no bundle", old_dir, new_app, "app", false},
        {"new record has no such component", old_app, new_app, "other", false},
        {"new component has no application", old_app, std::nullopt, "app", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MockCommandRunner runner;
        // The default exit 0 lets a trashing call succeed; Times fixes whether one happens at all.
        ON_CALL(runner, run(_)).WillByDefault(Return(exited(0)));
        EXPECT_CALL(runner, run(_)).Times(c.trashed ? 1 : 0);
        InstalledApp old{.version = "1", .components = {{"app", {{}, c.old_path}}}};
        InstalledApp now{.version = "2", .components = {{c.new_id, {{}, c.new_path}}}};
        prune_after_update(old, now, runner);
    }
}

TEST(TemporaryFolderTest, RemovedWithReadOnlyContentsUnlessKept) {
    kit::TempFolder tmp;
    kit::ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
    fs::path removed;
    {
        // create makes an owner-only folder under TMPDIR whose name starts with the prefix.
        auto folder = TemporaryFolder::create("corvane-install-");
        ASSERT_TRUE(folder) << error_text(folder.error());
        removed = folder->path();
        EXPECT_EQ(removed.parent_path(), tmp.path());
        EXPECT_TRUE(removed.filename().string().starts_with("corvane-install-"));
        EXPECT_EQ(fs::status(removed).permissions() & fs::perms::all, fs::perms::owner_all);
        fs::create_directories(removed / "mnt/inner");
        std::ofstream(removed / "mnt/inner/file") << "x";
        fs::permissions(removed / "mnt/inner", fs::perms::owner_read | fs::perms::owner_exec);
        // The read-only mnt and mnt/inner keep their contents from being deleted as they are, yet
        // the whole folder must still vanish when it goes out of scope.
        fs::permissions(removed / "mnt", fs::perms::owner_read | fs::perms::owner_exec);
    }
    EXPECT_FALSE(fs::exists(removed));

    fs::path kept;
    {
        auto folder = TemporaryFolder::create("corvane-update-");
        ASSERT_TRUE(folder);
        // keep hands back the path, and the folder survives destruction.
        kept = folder->keep();
    }
    EXPECT_TRUE(fs::is_directory(kept));

    kit::ScopedEnv nowhere{"TMPDIR", (tmp / "missing").string()};
    auto failed = TemporaryFolder::create("corvane-update-");
    ASSERT_FALSE(failed);
    // With TMPDIR pointing nowhere, create fails, and temporary_folder_error adds the path
    // template (the prefix followed by XXXXXX) to the message.
    EXPECT_EQ(temporary_folder_error("corvane-update-", failed.error()).message(),
              failed.error().message() + " at path " + (tmp / "missing/corvane-update-XXXXXX").string());
}

TEST(RelaunchPlan, BundleExecutableOrItself) {
    {
        SCOPED_TRACE("outside a bundle: itself, nothing asked");
        MockCommandRunner runner;
        EXPECT_CALL(runner, run(_)).Times(0);
        // With no .app folder in the path, the plan is the executable itself and plutil is never
        // run.
        const RelaunchPlan plan = relaunch_plan("/opt/corvane/bin/corvane", runner);
        EXPECT_FALSE(plan.bundle);
        EXPECT_EQ(plan.executable, "/opt/corvane/bin/corvane");
    }
    const fs::path exe = "/Applications/Corvane.app/Contents/MacOS/corvane-launcher";
    // plutil prints the bundle's CFBundleExecutable raw to standard output. The trailing newline
    // is dropped before the name is joined to Contents/MacOS.
    const std::vector<std::string> plutil_args{
        "-extract", "CFBundleExecutable", "raw", "-o", "-", "/Applications/Corvane.app/Contents/Info.plist"};
    struct Case {
        const char* name;
        Result<ProcessOutput> plutil;
        fs::path executable;
    } cases[] = {
        {"the bundle's executable", ProcessOutput{.status = 0, .out = "Corvane\n"}, "/Applications/Corvane.app/Contents/MacOS/Corvane"},
        {"no key: itself", exited(1, "No value at that key path"), exe},
        {"plutil cannot start: itself", fail("No such file or directory (os error 2)"), exe},
        {"a name with a slash is no name", ProcessOutput{.status = 0, .out = "../../evil"}, exe},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MockCommandRunner runner;
        EXPECT_CALL(runner, run(IsRequest("/usr/bin/plutil", plutil_args, true))).WillOnce(Return(c.plutil));
        const RelaunchPlan plan = relaunch_plan(exe, runner);
        // In every case the bundle is the .app folder from the path. Only the executable falls
        // back to exe, on a non-zero exit, a run that cannot start, or a name holding a slash.
        EXPECT_EQ(plan.bundle, fs::path("/Applications/Corvane.app"));
        EXPECT_EQ(plan.executable, c.executable);
    }
}

TEST(RelaunchPlan, OwnStartArguments) {
    EXPECT_FALSE(own_executable().empty());
    // The test program is started with at least its filter or no arguments at all; the list
    // never holds the program's own name.
    for (const auto& arg : own_arguments()) EXPECT_NE(arg, own_executable().string());
}

}  // namespace
}  // namespace corvane
