/*
 * These tests start real children through /bin/sh and watch them on Linux through /proc, getsid
 * and waitpid. A child is started from a request and then finished against an optional deadline,
 * stopped with a signal and a patience, or released to run on. A child dropped while still owned
 * is killed and reaped. Requests can change single environment variables, set the working folder,
 * send errors to a file and put the child in its own process group or session.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "kit/temp_folder.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Output is captured, so each test can compare what the script printed.
ChildRequest shell(std::string script) {
    return {.program = "/bin/sh", .args = {"-c", std::move(script)}, .output = ChildOutput::capture};
}

// Start and finish failures are recorded without ending the test, and an empty output is returned,
// so the caller's comparisons fail instead of reading a missing value.
ProcessOutput run(const ChildRequest& request, std::optional<ChildProcess::Clock::time_point> deadline = {}) {
    auto child = ChildProcess::start(request);
    EXPECT_TRUE(child.has_value()) << error_text(child.error());
    if (!child) return {};
    auto output = child->finish(deadline);
    EXPECT_TRUE(output.has_value()) << error_text(output.error());
    return output ? *output : ProcessOutput{};
}

// Running, or at least not yet a zombie: an orphan may wait a while for somebody to reap it.
bool alive(pid_t pid) {
    // The state letter follows the last ") ", because the command name in parentheses may itself
    // contain ") ". A missing stat file reads as empty, finds nothing and counts as not alive.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto state = stat.rfind(") ");
    return state != std::string::npos && stat[state + 2] != 'Z';
}

// A nullopt value unsets the variable and "" sets it empty; variables not named are inherited. The
// ${VAR-unset} form tells unset apart from empty: REMOVED prints "unset" while EMPTY prints
// nothing.
TEST(ChildProcess, ChangesOnlyTheNamedEnvironment) {
    kit::ScopedEnv kept("CORVANE_CHILD_KEPT", "kept");
    kit::ScopedEnv removed("CORVANE_CHILD_REMOVED", "there");
    auto request = shell(R"(printf '%s|%s|%s|%s' "$CORVANE_CHILD_KEPT" "${CORVANE_CHILD_REMOVED-unset}" "$CORVANE_CHILD_SET" "${CORVANE_CHILD_EMPTY-unset}")");
    request.environment = {{"CORVANE_CHILD_REMOVED", std::nullopt}, {"CORVANE_CHILD_SET", "a b"}, {"CORVANE_CHILD_EMPTY", ""}};
    EXPECT_EQ(run(request).out, "kept|unset|a b|");
}

// Errors go to the named file, so the captured error stream stays empty.
TEST(ChildProcess, RunsInTheWorkingFolderAndWritesErrorsToTheFileNamed) {
    const kit::TempFolder folder;
    fs::create_directory(folder / "work");
    auto request = shell("pwd; echo complaint >&2");
    request.working_folder = folder / "work";
    request.error_file = folder / "errors.log";
    const auto output = run(request);
    EXPECT_EQ(output.out, (folder / "work").string() + "\n");
    EXPECT_EQ(output.err, "");
    std::ifstream log(folder / "errors.log");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(log), {}), "complaint\n");
}

TEST(ChildProcess, InheritsNoDescriptorButItsStandardThree) {
    // Opened without close-on-exec, as a careless library would.
    const int stray = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 0);
    // The script runs while the stray descriptor is still open in this process.
    const auto output = run(shell("ls /proc/self/fd"));
    ::close(stray);
    // 0, 1, 2 and the descriptor ls itself reads the folder with.
    EXPECT_EQ(output.out, "0\n1\n2\n3\n");
}

// With its own group, the timeout can kill the whole group. "sleep 600 &" makes a grandchild, and
// $! prints its pid on the first line. The 2 s deadline passes while the shell waits, so the
// result is timed out with SIGKILL. stoi reads the leading pid and stops at the line feed.
TEST(ChildProcess, ATimeOutEndsTheChildAndWhatItStarted) {
    const kit::TempFolder folder;
    auto request = shell("sleep 600 & echo $!; echo started; wait");
    request.own_group = true;
    auto child = ChildProcess::start(request);
    ASSERT_TRUE(child.has_value());
    const auto output = child->finish(ChildProcess::Clock::now() + 2s);
    ASSERT_TRUE(output.has_value());
    EXPECT_TRUE(output->timed_out);
    EXPECT_EQ(output->signal, SIGKILL);
    ASSERT_TRUE(output->out.ends_with("started\n")) << output->out;
    const pid_t grandchild = std::stoi(output->out);
    // The grandchild was killed with its group; it is gone once its new parent reaps it.
    for (int i = 0; i < 600 && alive(grandchild); ++i) std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(alive(grandchild));
}

// stop sends the signal and waits the patience before killing. A shell that traps TERM and exits 7
// gives status 7 and is not timed out. One that ignores TERM is killed after 300 ms, and its
// status is reported as 128 + SIGKILL with timed_out set.
TEST(ChildProcess, StopsWithASignalOrKillsAfterThePatience) {
    const struct {
        const char* script;
        std::chrono::milliseconds patience;
        int status;
        bool timed_out;
    } cases[] = {
        {"trap 'exit 7' TERM; echo ready; while :; do sleep 0.1; done", 60s, 7, false},
        {"trap '' TERM; echo ready; while :; do sleep 0.1; done", 300ms, 128 + SIGKILL, true},
    };
    for (const auto& c : cases) {
        auto child = ChildProcess::start(shell(c.script));
        ASSERT_TRUE(child.has_value());
        // Six bytes hold exactly "ready\n", read straight from the child's output descriptor.
        char ready[6] = {};
        // The trap is set once the line comes.
        ASSERT_EQ(::read(child->output_fd(), ready, sizeof ready), 6) << c.script;
        const ProcessOutput ending = child->stop(SIGTERM, c.patience);
        EXPECT_EQ(ending.status, c.status) << c.script;
        EXPECT_EQ(ending.timed_out, c.timed_out) << c.script;
    }
}

// The child leaves scope while still running and without release, so the destructor must kill it
// and also reap it.
TEST(ChildProcess, DroppingARunningChildKillsAndReapsIt) {
    pid_t pid = 0;
    {
        auto child = ChildProcess::start(shell("sleep 600"));
        ASSERT_TRUE(child.has_value());
        pid = child->pid();
    }
    // Reaped: not even a zombie is left under its number.
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));
}

// Discarded output and a session of its own let the released child run on after its owner is
// dropped. getsid returning its own pid shows it leads its session. Since no owner is left, the
// test kills and reaps it itself.
TEST(ChildProcess, AReleasedChildLivesOn) {
    auto request = shell("sleep 600");
    request.output = ChildOutput::discard;
    request.own_session = true;
    pid_t pid = 0;
    {
        auto child = ChildProcess::start(request);
        ASSERT_TRUE(child.has_value());
        pid = child->pid();
        child->release();
    }
    EXPECT_TRUE(alive(pid));
    EXPECT_EQ(::getsid(pid), pid) << "a session of its own";
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

}  // namespace
}  // namespace corvane
