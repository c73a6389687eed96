/*
 * Tests the runner from system_runner, which starts a program found below the root named by
 * CORVANE_SYSTEM_ROOT and returns its status, signal and output text. It also tests
 * describe_status and describe_command, which turn a result or a request into text. The fixture
 * points that root at a temporary folder holding only a link to the real shell, so every program
 * the tests start is looked up there. The cases cover exit status, argument passing, large output
 * on both streams, repair of invalid UTF-8, empty input, discarded output, signals, SIGPIPE and
 * failures to start.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "kit/temp_folder.h"

namespace corvane {
namespace {

using kit::ScopedEnv;
using kit::TempFolder;

// A system root holding only /bin/sh, linked to the real shell.
class SystemRunnerTest : public ::testing::Test {
protected:
    // root_ is declared before root_env_, so the folder exists before its path is read here.
    // Members are destroyed in reverse order, so the variable is restored before the folder goes
    // away.
    SystemRunnerTest() : root_env_("CORVANE_SYSTEM_ROOT", root_.path().string()) {
        std::filesystem::create_directories(root_ / "bin");
        std::filesystem::create_symlink("/bin/sh", root_ / "bin/sh");
    }

    // Builds a "sh -c" request. With capture false, the runner is expected to discard output
    // instead of returning it.
    static ProcessRequest shell(std::string script, bool capture = true) {
        return {"/bin/sh", {"-c", std::move(script)}, capture};
    }

    TempFolder root_;
    ScopedEnv root_env_;
};

TEST_F(SystemRunnerTest, ReportsExitStatusAndCapturedOutput) {
    // sh -c gets no further arguments, so "$1" is empty and out is just "out:". The status is
    // returned as a value, not reported as an error.
    auto result = system_runner().run(shell("printf 'out:%s' \"$1\"; printf err >&2; exit 3"));
    ASSERT_TRUE(result.has_value()) << error_text(result.error());
    EXPECT_EQ(result->status, 3);
    EXPECT_EQ(result->signal, 0);
    EXPECT_FALSE(result->success());
    EXPECT_EQ(result->out, "out:");
    EXPECT_EQ(result->err, "err");
    EXPECT_EQ(describe_status(*result), "exit status: 3");
}

TEST_F(SystemRunnerTest, PassesArgumentsUnchanged) {
    // "sh" fills $0, so "$@" is the four strings after it. They must reach the program byte for
    // byte, with no splitting, globbing or variable expansion.
    auto result = system_runner().run({"/bin/sh", {"-c", "printf '[%s]' \"$@\"", "sh", "a b", "", "$HOME", "*"}, true});
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->success());
    EXPECT_EQ(result->out, "[a b][][$HOME][*]");
}

TEST_F(SystemRunnerTest, ReadsLargeOutputOnBothStreamsWithoutStalling) {
    // Far more than a pipe's buffer on each stream, the error stream first.
    auto result = system_runner().run(shell("head -c 3000000 /dev/zero | tr '\\0' e >&2; head -c 3000000 /dev/zero | tr '\\0' o"));
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->success());
    // Both streams must arrive whole. If the runner read one pipe to its end before the other, a
    // child that fills the other pipe first would block, and the run would never end.
    EXPECT_EQ(result->out, std::string(3000000, 'o'));
    EXPECT_EQ(result->err, std::string(3000000, 'e'));
}

TEST_F(SystemRunnerTest, ReplacesInvalidUtf8) {
    // Each invalid byte, the cut-off lead byte at the end, and each byte of the overlong pair on
    // the error stream becomes one U+FFFD.
    auto result = system_runner().run(shell("printf 'a\\377b\\303'; printf '\\300\\200' >&2"));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->out, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
    EXPECT_EQ(result->err, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST_F(SystemRunnerTest, StandardInputIsEmpty) {
    // cat reads until end of input. "done\n" with nothing before it shows that the child's input
    // is empty and ends at once.
    auto result = system_runner().run(shell("cat; echo done"));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->out, "done\n");
}

TEST_F(SystemRunnerTest, DiscardsOutputWhenNotCaptured) {
    auto result = system_runner().run(shell("echo visible; echo also >&2", false));
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->success());
    EXPECT_EQ(result->out, "");
    EXPECT_EQ(result->err, "");
}

TEST_F(SystemRunnerTest, ReportsAChildEndedBySignal) {
    // The shell kills itself. The result keeps both the raw signal 9 and the shell-style status
    // 128+9 = 137, and success is false.
    auto result = system_runner().run(shell("kill -9 $$"));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->signal, 9);
    EXPECT_EQ(result->status, 128 + 9);
    EXPECT_FALSE(result->success());
    EXPECT_EQ(describe_status(*result), "signal: 9 (SIGKILL)");
}

TEST_F(SystemRunnerTest, ChildDoesNotInheritAnIgnoredSigpipe) {
    // An ignored signal stays ignored across exec, so the runner has to give the child the default
    // SIGPIPE for yes to end quietly. The setting is process-wide, so it is reset right after the
    // run.
    signal(SIGPIPE, SIG_IGN);
    // With SIGPIPE ignored, `yes` would see a write error and complain on standard error.
    auto result = system_runner().run(shell("yes | head -c 1 >/dev/null"));
    signal(SIGPIPE, SIG_DFL);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->success());
    EXPECT_EQ(result->err, "");
}

TEST_F(SystemRunnerTest, FailsToStartWithTheSystemsText) {
    // Mode 0644 leaves no execute bit, so starting the file fails with permission denied rather
    // than not found.
    std::ofstream(root_ / "bin/not-executable") << "#!/bin/sh\n";
    ::chmod((root_ / "bin/not-executable").c_str(), 0644);
    const struct {
        std::string program;
        std::string text;
    } cases[] = {
        {"/bin/missing", "No such file or directory (os error 2)"},
        // The real /usr/bin/env exists, but below the system root it does not: no fallback.
        {"/usr/bin/env", "No such file or directory (os error 2)"},
        {"/bin/not-executable", "Permission denied (os error 13)"},
    };
    for (const auto& c : cases) {
        // A failure to start comes back as an error, not as output with a status. Its text is the
        // system's message with the errno number.
        auto result = system_runner().run({c.program, {}, true});
        ASSERT_FALSE(result.has_value()) << c.program;
        EXPECT_EQ(error_text(result.error()), c.text) << c.program;
    }
}

TEST(DescribeCommand, QuotesEachPartLikeADebugPrint) {
    const struct {
        ProcessRequest request;
        std::string text;
    } cases[] = {
        {{"/usr/bin/open", {"--", "x"}}, R"("/usr/bin/open" "--" "x")"},
        {{"/usr/bin/open", {}}, R"("/usr/bin/open")"},
        {{"/bin/sh", {"a \"b\"", "c\\d", "line\nbreak\ttab", ""}},
         R"("/bin/sh" "a \"b\"" "c\\d" "line\nbreak\ttab" "")"},
        {{"/x", {"\x01", "caf\xC3\xA9", "bad\xFF"}}, "\"/x\" \"\\u{1}\" \"caf\xC3\xA9\" \"bad\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) EXPECT_EQ(describe_command(c.request), c.text);
}

}  // namespace
}  // namespace corvane
