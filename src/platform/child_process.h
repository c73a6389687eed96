// One child process, started without a shell and with nothing of ours but what it is given:
// the one place that starts programs, for the launcher, its stand-in tools and the tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/error.h"
#include "support/file_descriptor.h"

namespace corvane {

// Where the child's standard output and error go. Its standard input is always empty.
enum class ChildOutput { discard, capture, inherit };

struct ChildRequest {
    std::filesystem::path program{};  // a path on this machine, never looked up on the search path
    std::vector<std::string> args{};  // without the program itself
    // Changes to our environment: a value sets the variable, none removes it.
    std::map<std::string, std::optional<std::string>> environment{};
    std::filesystem::path working_folder{};  // ours when empty
    ChildOutput output = ChildOutput::discard;
    // When given, standard error goes to this file (made anew, 0600) whatever `output` says.
    std::filesystem::path error_file{};
    // A process group of its own, so that ending it on a time-out also ends what it started.
    bool own_group = false;
    // A session of its own: a program that outlives us and must not get our terminal's signals.
    bool own_session = false;
};

// A started child. Dropping one that still runs kills it (its group when it has one) and
// reaps it, so no test or caller leaves processes or zombies behind by returning early.
class ChildProcess {
public:
    using Clock = std::chrono::steady_clock;

    // The error is the system's text when the program could not be started.
    [[nodiscard]] static Result<ChildProcess> start(const ChildRequest& request);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ~ChildProcess();

    pid_t pid() const { return pid_; }
    // The read end of its captured standard output, for callers that read it as it comes.
    int output_fd() const { return out_.get(); }

    // Reads captured output and error to their end, then waits for the exit. Past `deadline`
    // the child (its group when it has one) is killed and the output read so far is kept.
    [[nodiscard]] Result<ProcessOutput> finish(std::optional<Clock::time_point> deadline = std::nullopt);

    // Sends `signal` to the child, or to its group when it has one.
    void signal(int signal);

    // Sends `signal` and waits up to `patience` for the exit; a child still running then is
    // killed. Answers how it ended.
    ProcessOutput stop(int signal, std::chrono::milliseconds patience);

    // Lets the child go on without us; it is neither killed nor waited for.
    void release() { pid_ = -1; }

private:
    ChildProcess(pid_t pid, bool group, FileDescriptor out, FileDescriptor err)
        : pid_(pid), group_(group), out_(std::move(out)), err_(std::move(err)) {}

    pid_t pid_ = -1;
    bool group_ = false;
    FileDescriptor out_, err_;
};

// How a wait status ended: exit status, or 128 + signal with the signal named.
ProcessOutput process_ending(int wait_status);

}  // namespace corvane
