/*
 * Tests the opener from make_opener. Each open or reveal is expected to become one run of
 * /usr/bin/open through the given CommandRunner, with output not captured and the target placed
 * after "--". A failure becomes error text: either the quoted command line with its exit status or
 * signal, or the runner's own error passed through. Reveal first resolves the item to its
 * canonical path, so links and "." parts are gone and a missing item fails before the runner is
 * asked. The last test runs the real system_runner against a script standing in for open below
 * CORVANE_SYSTEM_ROOT.
 */
#include "platform/opener.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "kit/temp_folder.h"

namespace corvane {
namespace {

using ::testing::_;
using ::testing::AllOf;
using ::testing::Field;
using ::testing::Return;
using kit::ScopedEnv;
using kit::TempFolder;

class MockRunner : public CommandRunner {
public:
    MOCK_METHOD(Result<ProcessOutput>, run, (const ProcessRequest& request), (override));
};

// Matches only a request for /usr/bin/open with exactly these arguments and no capture. Any other
// program, argument list or captured run does not match.
auto runs(std::vector<std::string> args) {
    return AllOf(Field(&ProcessRequest::program, "/usr/bin/open"), Field(&ProcessRequest::args, args),
                 Field(&ProcessRequest::capture_output, false));
}

TEST(Opener, OpensTheTargetAfterADoubleDash) {
    MockRunner runner;
    // The "-R" target must come after "--", so open takes it as a target and not as its own reveal
    // flag. WillOnce makes a second call with the same arguments fail the test.
    EXPECT_CALL(runner, run(runs({"--", "-R"}))).WillOnce(Return(ProcessOutput{}));
    EXPECT_CALL(runner, run(runs({"--", "https://corvane.example/admin"}))).WillOnce(Return(ProcessOutput{}));
    auto opener = make_opener(runner);
    // A target that looks like an option is still only a target.
    EXPECT_TRUE(opener->open("-R"));
    EXPECT_TRUE(opener->open("https://corvane.example/admin"));
}

TEST(Opener, ReportsFailuresWithTheCommandLineAndStatus) {
    const struct {
        Result<ProcessOutput> outcome;
        std::string text;
    } cases[] = {
        {ProcessOutput{.status = 1}, R"(Launcher "/usr/bin/open" "--" "x" failed with exit status: 1)"},
        {ProcessOutput{.status = 128 + 15, .signal = 15}, R"(Launcher "/usr/bin/open" "--" "x" failed with signal: 15 (SIGTERM))"},
        {fail("No such file or directory (os error 2)"), "No such file or directory (os error 2)"},
    };
    // Each case gets a fresh runner, so its single expected call is checked on its own. In the
    // signal case the status is 128+15, yet the text names signal 15, so the signal and not the
    // status decides the wording. A runner error comes back as its own text, with no command line
    // added.
    for (const auto& c : cases) {
        MockRunner runner;
        EXPECT_CALL(runner, run(_)).WillOnce(Return(c.outcome));
        auto result = make_opener(runner)->open("x");
        ASSERT_FALSE(result);
        EXPECT_EQ(error_text(result.error()), c.text);
    }
}

TEST(Opener, RevealsTheResolvedItem) {
    TempFolder folder;
    std::filesystem::create_directories(folder / "Applications/Tool.app");
    std::filesystem::create_directory_symlink(folder / "Applications", folder / "link");
    // canonical resolves the link and the "." form to this one path. Both reveals below must pass
    // it to open, and Times(2) demands both calls.
    const auto resolved = std::filesystem::canonical(folder / "Applications/Tool.app").string();

    MockRunner runner;
    EXPECT_CALL(runner, run(runs({"-R", "--", resolved}))).Times(2).WillRepeatedly(Return(ProcessOutput{}));
    auto opener = make_opener(runner);
    EXPECT_TRUE(opener->reveal(folder / "link/Tool.app"));
    EXPECT_TRUE(opener->reveal(folder / "Applications/./Tool.app"));

    // A missing item never reaches the program.
    auto missing = opener->reveal(folder / "Applications/Gone.app");
    // The text is the system's not-found error. The mock has no expectation that accepts Gone.app,
    // so this passing shows the lookup failed before any run.
    ASSERT_FALSE(missing);
    EXPECT_EQ(error_text(missing.error()), "No such file or directory (os error 2)");
}

TEST(Opener, RunsTheSystemsOpenBelowTheSystemRoot) {
    TempFolder root;
    // The runner looks for programs below this root. With an empty usr/bin, open does not exist
    // yet, and the first open fails with the system's not-found text.
    ScopedEnv env("CORVANE_SYSTEM_ROOT", root.path().string());
    std::filesystem::create_directories(root / "usr/bin");

    auto opener = make_opener(system_runner());
    auto missing = opener->open("https://corvane.example/");
    ASSERT_FALSE(missing);
    EXPECT_EQ(error_text(missing.error()), "No such file or directory (os error 2)");

    // An open that accepts addresses only, logging what it was given.
    std::ofstream(root / "usr/bin/open") << "#!/bin/sh\n"
                                            "printf '%s|' \"$@\" >> \"$0.log\"\n"
                                            "case \"$2\" in https:*) exit 0 ;; *) exit 1 ;; esac\n";
    ::chmod((root / "usr/bin/open").c_str(), 0755);
    EXPECT_TRUE(opener->open("https://corvane.example/"));
    auto refused = opener->open("x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(error_text(refused.error()), R"(Launcher "/usr/bin/open" "--" "x" failed with exit status: 1)");
    std::ifstream log(root / "usr/bin/open.log");
    // Both runs were logged, the refused "x" included. Each received "--" and then the target, so
    // $2 in the script is the target it tests.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(log), {}), "--|https://corvane.example/|--|x|");
}

}  // namespace
}  // namespace corvane
