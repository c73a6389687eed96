// Detection of an installed tool: the registry, application bundles and their Info.plist
// version through plutil, detection paths and install folders, and package receipts through
// pkgutil. Child processes are a mock; the file system is a simulated macOS layout.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "install/detect_installed.h"
#include "unit/mock_command_runner.h"
#include "kit/simulated_mac.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using ::testing::_;
using ::testing::Return;
using ::testing::StrictMock;

// `printed` builds a child run that finished, with its output and exit status. `not_started`
// models a child that could not be launched, as a failed `Result` rather than an output.
Result<ProcessOutput> printed(std::string out, int status = 0) {
    return ProcessOutput{.status = status, .out = std::move(out)};
}
Result<ProcessOutput> not_started() { return fail("No such file or directory (os error 2)"); }

// These are the exact plutil arguments: extract CFBundleShortVersionString in raw form from the
// bundle's Contents/Info.plist and write it to standard output.
std::vector<std::string> plutil_args(const fs::path& bundle) {
    return {"-extract", "CFBundleShortVersionString", "raw", "-o", "-", (bundle / "Contents/Info.plist").string()};
}

// `installer` and `files` build minimal components of the given type, with a fixed label.
Component installer(std::string id, std::optional<std::string> app_name) {
    return {.id = std::move(id), .label = "App", .type = "installer", .app_name = std::move(app_name)};
}

Component files(std::string id, std::vector<MapRule> map) {
    return {.id = std::move(id), .label = "Files", .type = "files", .map = std::move(map)};
}

// The runner is a `StrictMock`, so any child process started without a matching `EXPECT_CALL`
// fails the test. The other helpers come from the simulated layout.
class DetectInstalled : public ::testing::Test, protected kit::SimulatedMac {
protected:
    // The installed registry is read anew on every call, so data files written earlier in a test
    // are taken into account.
    Detection detect(const AppEntry& entry) { return detect_installed(entry, read_installed(), runner); }
    // Each call expects exactly one pkgutil run, with "--pkg-info" and the given id, and answers
    // it with `outcome`.
    void expect_pkgutil(const std::string& id, Result<ProcessOutput> outcome) {
        EXPECT_CALL(runner, run(IsRequest("/usr/sbin/pkgutil", std::vector<std::string>{"--pkg-info", id}, true)))
            .WillOnce(Return(std::move(outcome)));
    }

    StrictMock<MockCommandRunner> runner;
};

TEST_F(DetectInstalled, TheRegistryDecidesFirst) {
    // The registry lists the version under a former id of the entry. Its third field comes out
    // true here, unlike every bundle, path or receipt answer in these tests.
    write_data_file("installed.json", R"({"apps": {"old-id": {"version": " v1.2 "}}})");
    // The bundle exists, but no plutil call is expected; the strict mock would fail if bundle
    // detection ran.
    make_folder(system("/Applications/Corvane/Tool.app"));
    const AppEntry entry{.id = "tool", .former_ids = {"old-id"}, .components = {installer("app", "Tool.app")}};
    // No child process runs: the recorded version stands as it was written.
    EXPECT_EQ(detect(entry), (Detection{true, " v1.2 ", true}));
}

// Spaces, tabs and newlines are trimmed from plutil's output, and its exit status is ignored.
// Output that is empty after trimming reads as "unknown", and bytes beyond ASCII are passed
// through as they are.
TEST_F(DetectInstalled, BundleVersionComesFromInfoPlist) {
    const fs::path bundle = make_folder(system("/Applications/Tool.app"));
    const struct {
        Result<ProcessOutput> plutil;
        std::string version;
    } cases[] = {
        {printed("2.4.1\n"), "2.4.1"},
        {printed("  3.0 \t\n", 1), "3.0"},       // the exit status is not looked at
        {printed("", 1), "unknown"},              // no CFBundleShortVersionString
        {printed(" \n"), "unknown"},
        {printed("1.0\xEF\xBF\xBD"), "1.0\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        // Each round sets a fresh one-call expectation for the same bundle.
        EXPECT_CALL(runner, run(IsRequest("/usr/bin/plutil", plutil_args(bundle), true))).WillOnce(Return(c.plutil));
        EXPECT_EQ(detect({.id = "tool", .components = {installer("app", "Tool.app")}}), (Detection{true, c.version, false}));
    }
}

TEST_F(DetectInstalled, PlutilThatCannotStartMovesOnToTheNextBundle) {
    const fs::path first = make_folder(system("/Applications/Corvane/One.app"));
    const fs::path second = make_folder(system("/Applications/Two.app"));
    EXPECT_CALL(runner, run(IsRequest("/usr/bin/plutil", plutil_args(first), true))).WillOnce(Return(not_started()));
    EXPECT_CALL(runner, run(IsRequest("/usr/bin/plutil", plutil_args(second), true))).WillOnce(Return(printed("5\n")));
    // The first three components give nothing to check: a files component, an installer without a
    // bundle name, and a bundle that does not exist. The plutil for One.app cannot start, so
    // detection moves on to Two.app and takes its "5".
    const AppEntry entry{.id = "tool",
                         .components = {files("f", {}), installer("none", std::nullopt), installer("missing", "Gone.app"),
                                        installer("one", "One.app"), installer("two", "Two.app")}};
    EXPECT_EQ(detect(entry), (Detection{true, "5", false}));
}

TEST_F(DetectInstalled, DetectionPathsTakeTheReceiptVersion) {
    // Only the third detection path exists. One present path is enough for the entry to count as
    // installed.
    make_folder(system("/Library/Audio/Plug-Ins/VST3/Tool.vst3"));
    const AppEntry entry{.id = "tool",
                         .detect = Detect{.paths = {"bogus/x", "au/Tool.component", "vst3/Tool.vst3"},
                                          .mac_pkg_id = "com.corvane.tool"}};
    expect_pkgutil("com.corvane.tool", printed("package-id: com.corvane.tool\nversion: 2.0.1\nvolume: /\n"));
    EXPECT_EQ(detect(entry), (Detection{true, "2.0.1", false}));

    // Without a receipt the copy's version is unknown.
    expect_pkgutil("com.corvane.tool", printed("No receipt for 'com.corvane.tool' found at '/'.\n", 1));
    EXPECT_EQ(detect(entry), (Detection{true, "unknown", false}));
}

TEST_F(DetectInstalled, DetectionPathsFollowLinksAndAcceptFiles) {
    make_file(fusion("Scripts/Utility/Tool.lua"));
    // Macros is a link to a missing target, so both it and a path beneath it count as absent. A
    // regular file named by a path counts as present.
    fs::create_symlink(home.path() / "nowhere", fusion("Macros"));
    const AppEntry missing{.id = "t", .detect = Detect{.paths = {"resolve_macros", "resolve_macros/x"}}};
    EXPECT_EQ(detect(missing), Detection{});
    const AppEntry present{.id = "t", .detect = Detect{.paths = {"resolve_scripts/Utility/Tool.lua"}}};
    EXPECT_EQ(detect(present), (Detection{true, "unknown", false}));
}

TEST_F(DetectInstalled, DetectionPathsAreOnlyLookedAt) {
    make_file(fusion("Scripts/Utility/Tool.lua"));
    make_folder(fusion("Macros"));
    const struct {
        std::string path;
        bool installed;
    } cases[] = {
        // Asking whether a path exists harms nothing, wherever it leads.
        {"resolve_macros/../Scripts/Utility/Tool.lua", true},
        // A NUL would cut the path short at "resolve_scripts/Utility": no file the catalog meant.
        {std::string("resolve_scripts/Utility\0/Tool.lua", 33), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detect({.id = "t", .detect = Detect{.paths = {c.path}}}).installed, c.installed) << c.path;
}

TEST_F(DetectInstalled, AFilesComponentWithOneSubfolderRuleSpeaksForTheEntry) {
    const fs::path titles = fusion("Templates/Edit/Titles/Corvane");
    const struct {
        std::vector<Component> components;
        std::vector<std::string> entries;  // what the titles folder holds
        bool installed;
    } cases[] = {
        {{files("t", {map_rule("Titles", "resolve_titles", "Corvane")})}, {"Lower Third.setting"}, true},
        {{files("t", {map_rule("Titles", "resolve_titles", "Corvane")})}, {".DS_Store"}, false},
        {{files("t", {map_rule("Titles", "resolve_titles", "Corvane")})}, {}, false},
        // A rule without a subfolder does not count; the other rule decides.
        {{files("t", {map_rule("LUT", "resolve_lut"), map_rule("Titles", "resolve_titles", "Corvane")})}, {"a"}, true},
        // Two rules with subfolders: the component is not used.
        {{files("t", {map_rule("Titles", "resolve_titles", "Corvane"), map_rule("FX", "resolve_effects", "Corvane")})},
         {"a"},
         false},
        // The first component is not usable, the second is.
        {{files("a", {}), files("t", {map_rule("T", "resolve_titles", "Corvane")})}, {"a"}, true},
        // Only "files" components.
        {{Component{.id = "t", .label = "T", .type = "installer", .map = {map_rule("T", "resolve_titles", "Corvane")}}},
         {"a"},
         false},
    };
    // A files component speaks for the entry only when exactly one of its rules has a subfolder,
    // and only if that folder holds something other than ".DS_Store". Components of type installer
    // are not looked at, even when they carry a map. The titles folder is rebuilt empty for every
    // case before the listed entries are added.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        fs::remove_all(titles);
        make_folder(titles);
        for (const auto& name : c.entries) make_file(titles / name);
        EXPECT_EQ(detect({.id = "t", .components = c.components}).installed, c.installed) << "case " << i;
    }
}

TEST_F(DetectInstalled, AnInstallFolderOutsideItsLocationSaysNothing) {
    // Filled folders a hostile subfolder would lead to; the install refuses to write there, so
    // they say nothing about the entry either.
    make_file(fusion("Templates/Edit/Elsewhere/file"));
    make_file(fusion("Templates/Edit/Titles/x/file"));
    // Both subfolders point at the filled Elsewhere folder. The second is 18 bytes long with an
    // embedded NUL; it still counts as absent even though Titles/x, the part before the NUL, is
    // filled.
    for (const std::string& subdir : {std::string("../Elsewhere"), std::string("x\0/../../Elsewhere", 18)}) {
        const AppEntry entry{.id = "t", .components = {files("t", {map_rule("T", "resolve_titles", subdir)})}};
        EXPECT_EQ(detect(entry), Detection{}) << subdir;
    }
}

TEST_F(DetectInstalled, AnEmptySubfolderTextUsesTheLocationItself) {
    // An empty subfolder means the location folder itself. Here that folder holds one entry, so
    // the entry counts as installed; no plutil runs, so its version is "unknown".
    make_file(system("/Library/OFX/Plugins/Tool.ofx.bundle"));
    const AppEntry entry{.id = "t", .components = {files("t", {map_rule("OFX", "ofx_plugins", "")})}};
    EXPECT_EQ(detect(entry), (Detection{true, "unknown", false}));
}

TEST_F(DetectInstalled, AnInstallFolderThatIsAFileOrUnreadableCountsAsAbsent) {
    // A regular file sits where the install folder should be, so there is no folder and the entry
    // counts as absent.
    make_file(fusion("Templates/Edit/Titles/Corvane"));
    const AppEntry entry{.id = "t", .components = {files("t", {map_rule("T", "resolve_titles", "Corvane")})}};
    EXPECT_EQ(detect(entry), Detection{});
}

TEST_F(DetectInstalled, TheReceiptAloneCounts) {
    // An entry with only a receipt id is installed when pkgutil reports a version. When pkgutil
    // cannot start, the result is the default, not installed.
    const AppEntry entry{.id = "t", .detect = Detect{.mac_pkg_id = "com.corvane.t"}};
    expect_pkgutil("com.corvane.t", printed("version: 4.0\n"));
    EXPECT_EQ(detect(entry), (Detection{true, "4.0", false}));
    expect_pkgutil("com.corvane.t", not_started());
    EXPECT_EQ(detect(entry), Detection{});
}

TEST_F(DetectInstalled, ReceiptVersionIsTheFirstVersionLine) {
    const struct {
        std::string out;
        std::optional<std::string> version;
    } cases[] = {
        {"package-id: x\nversion: 2.0.1\n", "2.0.1"},
        {"version:   1.5 \r\n", "1.5"},
        {"version:\nversion: 2.0\n", std::nullopt},
        {"version:   \n", std::nullopt},
        {" version: 1.0\nVersion: 2\n", std::nullopt},
        {"versions: 3\n", std::nullopt},
        {"version:9", "9"},
        {"", std::nullopt},
    };
    const AppEntry entry{.id = "t", .detect = Detect{.mac_pkg_id = "id"}};
    for (const auto& c : cases) {
        expect_pkgutil("id", printed(c.out));
        EXPECT_EQ(package_receipt_version(entry, runner), c.version) << c.out;
    }
    // A failing pkgutil gives nothing, whatever it printed.
    expect_pkgutil("id", printed("version: 1\n", 1));
    EXPECT_EQ(package_receipt_version(entry, runner), std::nullopt);
    // No id: nothing is run.
    EXPECT_EQ(package_receipt_version({.id = "t", .detect = Detect{}}, runner), std::nullopt);
    EXPECT_EQ(package_receipt_version({.id = "t"}, runner), std::nullopt);
}

TEST_F(DetectInstalled, NothingFoundIsNotInstalled) {
    // A missing bundle and a files component without rules leave the entry not installed.
    const AppEntry entry{.id = "t", .components = {installer("app", "Tool.app"), files("f", {})}};
    EXPECT_EQ(detect(entry), Detection{});
}

}  // namespace
}  // namespace corvane
