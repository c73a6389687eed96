// Child processes. Programs are named by their absolute macOS path and started at the place
// that path stands for (system_path), never looked up on the search path.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/error.h"

namespace corvane {

struct ProcessRequest {
    std::string program{};           // absolute macOS path, e.g. "/usr/bin/hdiutil"
    std::vector<std::string> args{}; // without the program itself
    bool capture_output = false;     // otherwise standard output and error are discarded
};

struct ProcessOutput {
    int status = 0;       // exit status; 128 + signal number when a signal ended it
    int signal = 0;       // the signal that ended it, 0 when it exited on its own
    std::string out{};    // standard output, invalid UTF-8 replaced by U+FFFD (when captured)
    std::string err{};    // standard error, likewise
    bool timed_out = false;  // killed because its time ran out

    bool success() const { return status == 0 && signal == 0; }
};

// Runs a program and waits for it. The error is reserved for a program that could not be
// started; any exit status, 0 or not, is an output.
class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    [[nodiscard]] virtual Result<ProcessOutput> run(const ProcessRequest& request) = 0;
};

// The runner that really starts processes, below the system root.
CommandRunner& system_runner();

// The command line as a user would read it in a message: the program and its arguments
// joined by spaces, each quoted in the manner of a debug print.
std::string describe_command(const ProcessRequest& request);

// How the program ended, as a user would read it in a message: "exit status: 1", or
// "signal: 9 (SIGKILL)" when a signal ended it.
std::string describe_status(const ProcessOutput& output);

}  // namespace corvane
