// The stand-ins as the launcher meets them: installed in a system root, run as processes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "fixtures/fixtures.h"

namespace corvane {
namespace {

using fixtures::Item;
using fixtures::list_tree;
using fixtures::read_file;
using fixtures::write_file;
namespace fs = std::filesystem;

// True when part occurs anywhere in text. An empty part always matches, so a case whose expected
// error is empty accepts any stderr at all.
bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// Wraps the path in single quotes for /bin/sh and turns each embedded single quote into '\''
// (close the quote, add an escaped quote, reopen it). For example, it's becomes 'it'\''s'. Double
// quotes and backslashes need no escaping inside single quotes.
std::string sh_quoted(const fs::path& path) {
    std::string quoted = "'";
    for (const char c : path.string()) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Each test gets a fresh temporary folder. It holds a system root with the tools installed and an
// empty home folder, and every run points HOME and CORVANE_SYSTEM_ROOT at these two.
class StandIns : public testing::Test {
protected:
    // Installing in the constructor gives each test its own root. The log counts that tests assert
    // therefore cover only that test's own runs.
    StandIns() : root_(tmp_ / "root"), home_(tmp_ / "home") {
        fixtures::install_standins(root_);
        fs::create_directories(home_);
    }

    // env is taken by value so the defaults below can be added to the caller's map.
    fixtures::ProgramRun run(const std::string& tool, const std::vector<std::string>& args,
                             std::map<std::string, std::string> env = {}) {
        // emplace never overwrites an existing key, so a value the caller passed wins over each
        // default here. The password-prompt test relies on this for CORVANE_SIM_ADMIN.
        env.emplace("CORVANE_SYSTEM_ROOT", root_.string());
        env.emplace("HOME", home_.string());
        env.emplace("CORVANE_STANDINS_QUIET", "1");
        env.emplace("CORVANE_SIM_ADMIN", "");
        // pkgutil and installer are run from usr/sbin and every other tool from usr/bin. This is
        // the same split the build test checks in the real sysroot.
        const auto folder = tool == "pkgutil" || tool == "installer" ? "usr/sbin" : "usr/bin";
        return fixtures::run_program(root_ / folder / tool, args, env);
    }

    // Reads the root's log as one JSON document per line. nlohmann::json::parse throws on a
    // malformed line, which fails the test instead of returning a partial list.
    std::vector<nlohmann::json> log_lines() {
        std::vector<nlohmann::json> lines;
        std::istringstream in(read_file(root_ / "var/log/standins.log"));
        for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
        return lines;
    }

    // The administrator script line exactly as the launcher builds it for `script`.
    static std::string admin_statement(const fs::path& script) {
        // Backslashes and double quotes get a backslash in front so the path survives inside the
        // AppleScript string literal. For example, the path a"b appears in the literal as a\"b.
        std::string escaped;
        for (const char c : script.string()) {
            if (c == '\\' || c == '"') escaped += '\\';
            escaped += c;
        }
        // quoted form of asks osascript to shell-quote the unescaped path. The path is therefore
        // escaped once here for AppleScript and once by osascript for /bin/sh.
        return "do shell script \"/bin/sh \" & quoted form of \"" + escaped +
               "\" with prompt \"Corvane needs your password to install into system folders.\" with administrator privileges";
    }

    // Must stay declared before root_ and home_: members are built in declaration order, and their
    // initialisers read tmp_.
    fixtures::TempDir tmp_;
    fs::path root_;
    fs::path home_;
};

// Each case holds arguments, the expected exit status and a part of stderr. -- ends the options,
// -R needs a path that exists, and an unknown flag or no arguments at all fail with status 1.
TEST_F(StandIns, OpenAcceptsAddressesAndExistingPathsOnly) {
    write_file(tmp_ / "doc.txt", "x");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"--", "https://corvane.example/account"}, 0, ""},
        {{"--", "mailto:team@corvane.example"}, 0, ""},
        {{"--", (tmp_ / "doc.txt").string()}, 0, ""},
        {{"-R", (tmp_ / "doc.txt").string()}, 0, ""},
        {{"--", (tmp_ / "missing.txt").string()}, 1, "The file " + (tmp_ / "missing.txt").string() + " does not exist."},
        {{"-R", (tmp_ / "gone").string()}, 1, "does not exist."},
        {{"-x", "https://corvane.example"}, 1, "unrecognized option"},
        {{}, 1, "Usage: open"},
    };
    // Every run appends one log line, so the eight cases leave eight lines in case order.
    for (const auto& c : cases) {
        const auto result = run("open", c.args);
        EXPECT_EQ(result.status, c.status) << testing::PrintToString(c.args) << result.err;
        EXPECT_TRUE(contains(result.err, c.err)) << result.err;
    }
    const auto lines = log_lines();
    // ASSERT stops the test before lines[0] and lines[4] are indexed if the count is off.
    ASSERT_EQ(lines.size(), std::size(cases));
    // The first line is compared whole: the tool name, the arguments exactly as given, and the
    // status.
    EXPECT_EQ(lines[0], nlohmann::json::parse(R"({"tool":"open","args":["--","https://corvane.example/account"],"status":0})"));
    // The fifth case is the missing file, logged with its failing status.
    EXPECT_EQ(lines[4]["status"], 1);
}

TEST_F(StandIns, OpenStartsANewInstanceOfAnAppWithItsArguments) {
    const auto app = tmp_ / "Corvane.app";
    write_file(app / "Contents/Info.plist", fixtures::plist_xml({{"CFBundleExecutable", "corvane"}}));
    // The fake executable writes its arguments to marker.tmp and then renames it. The polling loop
    // below therefore never reads a half-written marker.
    const auto marker = tmp_ / "started-with";
    write_file(app / "Contents/MacOS/corvane", "#!/bin/sh\necho \"$@\" > '" + marker.string() + ".tmp'\nmv '" +
                                                   marker.string() + ".tmp' '" + marker.string() + "'\n",
               fs::perms(0755));
    // -n asks for a new instance and -g keeps it in the background; everything after --args goes
    // to the app's executable.
    const auto result = run("open", {"-n", "-g", app.string(), "--args", "--flag", "two words"});
    ASSERT_EQ(result.status, 0) << result.err;
    // open returns without waiting for the app, so the test polls for the marker: up to 100 tries
    // of 50 ms, five seconds in all.
    for (int i = 0; i < 100 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists(marker));
    // echo "$@" joins the arguments with single spaces and ends with a newline.
    EXPECT_EQ(read_file(marker), "--flag two words\n");
}

TEST_F(StandIns, HdiutilAttachesAnImageAndDetachEmptiesTheMountPoint) {
    auto items = fixtures::app_bundle("Tool.app", "1.4.2");
    // Adds a symlink entry to the image; after attaching it must appear as a link, not as the
    // contents of its target.
    items.push_back({"Applications", Item::symlink, "/Applications"});
    fixtures::write_disk_image(tmp_ / "Tool.dmg", items);
    const auto mount = tmp_ / "work/mnt-tool";
    fs::create_directories(mount);

    const auto attached = run("hdiutil", {"attach", "-nobrowse", "-readonly", "-noautoopen", "-mountpoint",
                                          mount.string(), (tmp_ / "Tool.dmg").string()});
    ASSERT_EQ(attached.status, 0) << attached.err;
    // list_tree marks folders with a trailing slash and links as name -> target.
    EXPECT_EQ(list_tree(mount), (std::vector<std::string>{"Applications -> /Applications", "Tool.app/", "Tool.app/Contents/",
                                                          "Tool.app/Contents/Info.plist", "Tool.app/Contents/MacOS/",
                                                          "Tool.app/Contents/MacOS/Tool"}));
    struct stat st {};
    ::stat((mount / "Tool.app/Contents/MacOS/Tool").c_str(), &st);
    // Only the permission bits are compared: the executable must still carry mode 0755 after
    // attaching.
    EXPECT_EQ(st.st_mode & 0777, 0755u);

    // Reads the version straight from the mounted bundle's Info.plist, showing the attached files
    // can be read by another tool.
    const auto version = run("plutil", {"-extract", "CFBundleShortVersionString", "raw", "-o", "-",
                                        (mount / "Tool.app/Contents/Info.plist").string()});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "1.4.2\n");

    const auto detached = run("hdiutil", {"detach", mount.string(), "-force"});
    EXPECT_EQ(detached.status, 0) << detached.err;
    // The test made the mount folder itself, so detach must leave the folder in place and only
    // remove the image's contents.
    EXPECT_TRUE(fs::is_directory(mount));
    EXPECT_TRUE(fs::is_empty(mount));
}

// A text file under a .dmg name must fail with status 1 and exactly this message; the mount folder
// is never created here.
TEST_F(StandIns, HdiutilRefusesWhatIsNoImage) {
    write_file(tmp_ / "fake.dmg", "this is not a disk image");
    const auto result = run("hdiutil", {"attach", "-nobrowse", "-readonly", "-noautoopen", "-mountpoint",
                                        (tmp_ / "mnt").string(), (tmp_ / "fake.dmg").string()});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "hdiutil: attach failed - image not recognized\n");
}

TEST_F(StandIns, DittoMergesFoldersKeepingLinksAndModes) {
    write_file(tmp_ / "src/Pack.bundle/Contents/run", "run", fs::perms(0750));
    // A relative link inside the bundle. ditto must copy it as a link with the same target, not as
    // a copy of the file.
    fs::create_symlink("Contents/run", tmp_ / "src/Pack.bundle/current");
    // old.txt exists only in the destination and must survive the merge. Contents/run exists on
    // both sides and must be overwritten.
    write_file(tmp_ / "dst/Pack.bundle/old.txt", "kept");
    write_file(tmp_ / "dst/Pack.bundle/Contents/run", "old");

    auto result = run("ditto", {(tmp_ / "src/Pack.bundle").string(), (tmp_ / "dst/Pack.bundle").string()});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(list_tree(tmp_ / "dst"), (std::vector<std::string>{"Pack.bundle/", "Pack.bundle/Contents/", "Pack.bundle/Contents/run",
                                                                 "Pack.bundle/current -> Contents/run", "Pack.bundle/old.txt"}));
    EXPECT_EQ(read_file(tmp_ / "dst/Pack.bundle/Contents/run"), "run");
    // The source mode 0750 must carry over, not the mode a newly created file would get.
    EXPECT_EQ(fs::status(tmp_ / "dst/Pack.bundle/Contents/run").permissions(), fs::perms(0750));

    // A single file, into folders that do not exist yet.
    result = run("ditto", {(tmp_ / "src/Pack.bundle/Contents/run").string(), (tmp_ / "new/deep/run.copy").string()});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_file(tmp_ / "new/deep/run.copy"), "run");

    // A link already at a target is replaced, never written through.
    write_file(tmp_ / "elsewhere.txt", "untouched");
    write_file(tmp_ / "src2/note.txt", "new");
    fs::create_directories(tmp_ / "dst2");
    fs::create_symlink(tmp_ / "elsewhere.txt", tmp_ / "dst2/note.txt");
    result = run("ditto", {(tmp_ / "src2").string(), (tmp_ / "dst2").string()});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_FALSE(fs::is_symlink(tmp_ / "dst2/note.txt"));
    EXPECT_EQ(read_file(tmp_ / "dst2/note.txt"), "new");
    EXPECT_EQ(read_file(tmp_ / "elsewhere.txt"), "untouched");

    // A missing source fails with status 1, and the message names the path.
    result = run("ditto", {(tmp_ / "missing").string(), (tmp_ / "x").string()});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(contains(result.err, "ditto: " + (tmp_ / "missing").string() + ": No such file or directory")) << result.err;
}

TEST_F(StandIns, PlutilReadsXmlAndBinaryListsAndFailsOnMissingKeys) {
    // The XML value keeps its leading and trailing spaces; raw output must print them untrimmed.
    write_file(tmp_ / "xml.plist", fixtures::plist_xml({{"CFBundleShortVersionString", " 2.0 "}}));
    write_file(tmp_ / "bin.plist", fixtures::plist_binary({{"CFBundleShortVersionString", "3.1"}}));
    EXPECT_EQ(run("plutil", {"-extract", "CFBundleShortVersionString", "raw", "-o", "-", (tmp_ / "xml.plist").string()}).out, " 2.0 \n");
    EXPECT_EQ(run("plutil", {"-extract", "CFBundleShortVersionString", "raw", "-o", "-", (tmp_ / "bin.plist").string()}).out, "3.1\n");
    // A key absent from the binary list gives status 1, nothing on stdout, and the message on
    // stderr.
    const auto missing = run("plutil", {"-extract", "CFBundleVersion", "raw", "-o", "-", (tmp_ / "bin.plist").string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_TRUE(contains(missing.err, "No value at that key path")) << missing.err;
    // A property list file that does not exist also fails with status 1.
    EXPECT_EQ(run("plutil", {"-extract", "X", "raw", "-o", "-", (tmp_ / "none.plist").string()}).status, 1);
}

TEST_F(StandIns, InstallerUnpacksThePayloadAndPkgutilReadsTheReceipt) {
    fixtures::write_flat_package(tmp_ / "Tool.pkg", {.identifier = "com.corvane.tool", .version = "2.0.1",
                                                     .install_location = "/Applications/Corvane",
                                                     .payload = fixtures::app_bundle("Tool.app", "2.0.1")});
    // -target / names the volume, yet the payload is expected under root_, because
    // CORVANE_SYSTEM_ROOT stands for /.
    const auto installed = run("installer", {"-pkg", (tmp_ / "Tool.pkg").string(), "-target", "/"});
    ASSERT_EQ(installed.status, 0) << installed.err;
    EXPECT_TRUE(contains(installed.out, "installer: The install was successful."));
    EXPECT_EQ(read_file(root_ / "Applications/Corvane/Tool.app/Contents/MacOS/Tool"), "#!/bin/sh\nexit 0\n");

    const auto info = run("pkgutil", {"--pkg-info", "com.corvane.tool"});
    ASSERT_EQ(info.status, 0) << info.err;
    // The receipt gives the location without its leading slash. Only the part up to install-time
    // is compared, since that value depends on when the install ran.
    EXPECT_TRUE(info.out.starts_with("package-id: com.corvane.tool\nversion: 2.0.1\nvolume: /\nlocation: Applications/Corvane\n"
                                     "install-time: ")) << info.out;

    const auto none = run("pkgutil", {"--pkg-info", "com.corvane.other"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "No receipt for 'com.corvane.other' found at '/'.\n");
    // An identifier that climbs out of the receipts folder must find no receipt rather than read
    // some other file.
    EXPECT_EQ(run("pkgutil", {"--pkg-info", "../../etc/passwd"}).status, 1);

    // A file that is not a package must fail with status 1 and an installer error.
    write_file(tmp_ / "broken.pkg", "not a package");
    const auto broken = run("installer", {"-pkg", (tmp_ / "broken.pkg").string(), "-target", "/"});
    EXPECT_EQ(broken.status, 1);
    EXPECT_TRUE(contains(broken.err, "installer: Error")) << broken.err;
}

TEST_F(StandIns, InstallerReadsProductArchivesAndKeepsPayloadsInTheRoot) {
    // With product_archive set, the fixture builds the other package layout; the same unpacked
    // payload and receipt are expected from it.
    fixtures::write_flat_package(tmp_ / "Suite.pkg", {.identifier = "com.corvane.suite", .version = "5.0",
                                                      .install_location = "/Library/Application Support/Corvane",
                                                      .payload = {{"Presets/a.preset", Item::file, "a"}},
                                                      .product_archive = true});
    const auto installed = run("installer", {"-pkg", (tmp_ / "Suite.pkg").string(), "-target", "/"});
    ASSERT_EQ(installed.status, 0) << installed.err;
    EXPECT_EQ(read_file(root_ / "Library/Application Support/Corvane/Presets/a.preset"), "a");
    EXPECT_TRUE(contains(run("pkgutil", {"--pkg-info", "com.corvane.suite"}).out, "version: 5.0\n"));

    // An install location that climbs out of the volume is refused.
    fixtures::write_flat_package(tmp_ / "Evil.pkg", {.identifier = "com.corvane.evil", .version = "1",
                                                     .install_location = "/../outside",
                                                     .payload = {{"x", Item::file, "x"}}});
    const auto refused = run("installer", {"-pkg", (tmp_ / "Evil.pkg").string(), "-target", "/"});
    EXPECT_EQ(refused.status, 1);
    // If /../outside were resolved against root_ (tmp_/root), it would land at tmp_/outside, so
    // that path must not appear.
    EXPECT_FALSE(fs::exists(tmp_ / "outside"));
    // A refused install must record no receipt either.
    EXPECT_EQ(run("pkgutil", {"--pkg-info", "com.corvane.evil"}).status, 1);
}

TEST_F(StandIns, OsascriptRunsTheAdministratorScriptWithItsPathEscaped) {
    // A folder name with a double quote, a backslash and a single quote in it.
    const auto folder = tmp_ / "scripts/it's \"quoted\" \\ here";
    const auto script = folder / "corvane-install.sh";
    const auto target = root_ / "Applications/Corvane/Tool.app";
    write_file(folder / "Tool.app/Contents/Info.plist", "p");
    // The script creates the target's parent folder and then runs ditto from the root. Each path
    // is shell-quoted so the odd folder name reaches sh intact.
    write_file(script, "#!/bin/sh\nset -e\n/bin/mkdir -p " + sh_quoted(target.parent_path()) + "\n" +
                           sh_quoted(root_ / "usr/bin/ditto") + " " + sh_quoted(folder / "Tool.app") + " " +
                           sh_quoted(target) + "\n");
    const auto result = run("osascript", {"-e", admin_statement(script)});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_file(target / "Contents/Info.plist"), "p");
    const auto lines = log_lines();
    ASSERT_EQ(lines.size(), 2u);  // ditto inside the script, then osascript itself
    EXPECT_EQ(lines[0]["tool"], "ditto");
    EXPECT_EQ(lines[1]["tool"], "osascript");
}

TEST_F(StandIns, OsascriptAnswersThePasswordPromptAsTold) {
    const auto script = tmp_ / "corvane-install.sh";
    const auto ran = tmp_ / "ran";
    // The script leaves a marker file, prints a ditto-style error and exits 1. The allow case
    // therefore shows how a failing script's stderr and status are reported.
    write_file(script, "touch '" + ran.string() + "'\necho 'ditto: /x: Permission denied' >&2\nexit 1\n");
    // admin is the CORVANE_SIM_ADMIN answer, err a part of the expected stderr, and runs whether
    // the script may have started.
    struct Case {
        const char* admin;
        const char* err;
        bool runs;
    } cases[] = {
        {"cancel", "User canceled. (-128)", false},
        {"deny", "The administrator user name or password was incorrect.", false},
        {"allow", "execution error: ditto: /x: Permission denied (1)", true},
    };
    for (const auto& c : cases) {
        // Removed before each case so a marker left by an earlier case cannot count for a later
        // one.
        fs::remove(ran);
        const auto result = run("osascript", {"-e", admin_statement(script)}, {{"CORVANE_SIM_ADMIN", c.admin}});
        // Every answer ends in status 1: cancel and deny never start the script, and allow starts
        // it but the script fails.
        EXPECT_EQ(result.status, 1) << c.admin;
        EXPECT_TRUE(contains(result.err, c.err)) << c.admin << ": " << result.err;
        // The -128 code from the cancel message must appear for cancel only, so a wrong password
        // is never reported as a cancel.
        EXPECT_EQ(contains(result.err, "-128"), std::string_view(c.admin) == "cancel") << result.err;
        EXPECT_EQ(fs::exists(ran), c.runs) << c.admin;
    }
}

TEST_F(StandIns, OsascriptRefusesWhatItCannotRead) {
    // Four statements that must be rejected with status 1 and some stderr: an unclosed string, an
    // unknown escape, a dialog, and a delete told to an application other than the Finder.
    for (const std::string script : {"do shell script \"unterminated", "do shell script \"bad \\q escape\"",
                                     "display dialog \"hello\"", "tell application \"Safari\" to delete (POSIX file \"/x\")"}) {
        const auto result = run("osascript", {"-e", script});
        EXPECT_EQ(result.status, 1) << script;
        EXPECT_FALSE(result.err.empty()) << script;
    }
}

TEST_F(StandIns, FinderDeleteMovesItemsToTheTrash) {
    // Uses the same escaping as admin_statement, wrapped in a delete told to the Finder.
    const auto statement = [](const fs::path& p) {
        std::string escaped;
        for (const char c : p.string()) {
            if (c == '\\' || c == '"') escaped += '\\';
            escaped += c;
        }
        return "tell application \"Finder\" to delete (POSIX file \"" + escaped + "\")";
    };
    // Two bundles with the same name in different folders, so the second delete meets a name
    // already in the trash.
    write_file(tmp_ / "a/Old \"Tool\".app/Contents/x", "1");
    write_file(tmp_ / "b/Old \"Tool\".app/Contents/x", "2");
    EXPECT_EQ(run("osascript", {"-e", statement(tmp_ / "a/Old \"Tool\".app")}).status, 0);
    EXPECT_EQ(run("osascript", {"-e", statement(tmp_ / "b/Old \"Tool\".app")}).status, 0);
    EXPECT_FALSE(fs::exists(tmp_ / "a/Old \"Tool\".app"));
    EXPECT_EQ(read_file(home_ / ".Trash/Old \"Tool\".app/Contents/x"), "1");
    // The name clash is resolved by inserting " 2" before the extension: Old "Tool".app becomes
    // Old "Tool" 2.app.
    EXPECT_EQ(read_file(home_ / ".Trash/Old \"Tool\" 2.app/Contents/x"), "2");

    // Deleting a path that does not exist is reported as an execution error with status 1.
    const auto missing = run("osascript", {"-e", statement(tmp_ / "nothing.app")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(contains(missing.err, "execution error")) << missing.err;
}

TEST_F(StandIns, OsascriptAcceptsJavaScript) {
    const auto result = run("osascript", {"-l", "JavaScript", "-e",
                                          "ObjC.import('AppKit'); var ws = $.NSWorkspace.sharedWorkspace; "
                                          "ws.setIconForFileOptions(ws.iconForFile(\"/A.app\"), \"/B\", 0)"});
    EXPECT_EQ(result.status, 0) << result.err;
    // args[1] is the value given after -l. It shows the language flag reached the tool and was
    // logged as given.
    EXPECT_EQ(log_lines().back()["args"][1], "JavaScript");
}

// Checks the build's own sysroot rather than a test root. Every tool run above, plus the sh, mkdir
// and rm entries, must exist and be executable.
TEST(StandInsBuild, TheBuildsSystemRootHoldsEveryTool) {
    const fs::path sysroot = fs::path(CORVANE_BUILD_DIR) / "sysroot";
    for (const char* tool : {"usr/bin/open", "usr/bin/hdiutil", "usr/bin/ditto", "usr/bin/osascript", "usr/bin/plutil",
                             "usr/sbin/pkgutil", "usr/sbin/installer", "bin/sh", "bin/mkdir", "bin/rm"}) {
        // access with X_OK returns 0 only when the file exists and this process may execute it.
        EXPECT_EQ(::access((sysroot / tool).c_str(), X_OK), 0) << tool;
    }
}

}  // namespace
}  // namespace corvane
