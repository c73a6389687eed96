#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/system_root.h"
#include "support/file_descriptor.h"
#include "support/os_error.h"
#include "support/unicode.h"

extern char** environ;

namespace corvane {
namespace {

struct Pipe {
    FileDescriptor read_end, write_end;
};

int make_pipe(Pipe& pipe) {
    int fds[2];
    // Close-on-exec keeps the pipe out of children that other threads start meanwhile; the
    // child's own copy is made by dup2, which clears the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    pipe.read_end.reset(fds[0]);
    pipe.write_end.reset(fds[1]);
    return 0;
}

class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

// Reads both pipes to their end at once, so that a child filling one pipe while we wait on
// the other cannot stall either side.
int drain(int out_fd, std::string& out, int err_fd, std::string& err) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    char buffer[65536];
    int open_count = (out_fd >= 0) + (err_fd >= 0);
    while (open_count > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                fds[i].fd = -1;  // poll ignores negative descriptors
                --open_count;
            }
        }
    }
    return 0;
}

int wait_for(pid_t pid, int& wait_status) {
    while (::waitpid(pid, &wait_status, 0) < 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

class SystemRunner final : public CommandRunner {
public:
    Result<ProcessOutput> run(const ProcessRequest& request) override {
        const std::string program = system_path(request.program).string();
        std::vector<char*> argv;
        argv.reserve(request.args.size() + 2);
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& arg : request.args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);

        SpawnSetup setup;
        Pipe out_pipe, err_pipe;
        posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        if (request.capture_output) {
            if (int e = make_pipe(out_pipe)) return fail(os_error(e));
            if (int e = make_pipe(err_pipe)) return fail(os_error(e));
            posix_spawn_file_actions_adddup2(&setup.actions, out_pipe.write_end.get(), STDOUT_FILENO);
            posix_spawn_file_actions_adddup2(&setup.actions, err_pipe.write_end.get(), STDERR_FILENO);
        } else {
            posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        }

        // The child starts with no blocked signals and with SIGPIPE at its default, whatever
        // this process (or a library in it) has set for itself.
        sigset_t no_signals, default_signals;
        sigemptyset(&no_signals);
        sigemptyset(&default_signals);
        sigaddset(&default_signals, SIGPIPE);
        posix_spawnattr_setsigmask(&setup.attributes, &no_signals);
        posix_spawnattr_setsigdefault(&setup.attributes, &default_signals);
        posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

        pid_t pid = 0;
        // posix_spawn, not posix_spawnp: the program is a fixed path, never searched for.
        if (int e = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ))
            return fail(os_error(e));
        out_pipe.write_end.reset();
        err_pipe.write_end.reset();

        std::string out, err;
        const int read_error =
            request.capture_output ? drain(out_pipe.read_end.get(), out, err_pipe.read_end.get(), err) : 0;
        // Closing our ends before the wait lets a child still writing end with SIGPIPE rather
        // than block forever should reading have failed.
        out_pipe.read_end.reset();
        err_pipe.read_end.reset();

        int wait_status = 0;
        if (int e = wait_for(pid, wait_status)) return fail(os_error(e));
        if (read_error) return fail(os_error(read_error));

        ProcessOutput output;
        if (WIFSIGNALED(wait_status)) {
            output.signal = WTERMSIG(wait_status);
            output.status = 128 + output.signal;
        } else {
            output.status = WEXITSTATUS(wait_status);
        }
        output.out = to_valid_utf8(out);
        output.err = to_valid_utf8(err);
        return output;
    }
};

void append_debug_quoted(std::string& text, std::string_view value) {
    static constexpr char hex[] = "0123456789abcdef";
    text += '"';
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': text += "\\\""; break;
            case '\\': text += "\\\\"; break;
            case '\n': text += "\\n"; break;
            case '\r': text += "\\r"; break;
            case '\t': text += "\\t"; break;
            case '\0': text += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    text += "\\u{";
                    if (c >= 0x10) text += hex[c >> 4];
                    text += hex[c & 0xf];
                    text += '}';
                } else {
                    text += ch;
                }
        }
    }
    text += '"';
}

}  // namespace

CommandRunner& system_runner() {
    static SystemRunner runner;
    return runner;
}

std::string describe_command(const ProcessRequest& request) {
    std::string text;
    append_debug_quoted(text, to_valid_utf8(request.program));
    for (const auto& arg : request.args) {
        text += ' ';
        append_debug_quoted(text, to_valid_utf8(arg));
    }
    return text;
}

std::string describe_status(const ProcessOutput& output) {
    if (output.signal == 0) return "exit status: " + std::to_string(output.status);
    std::string text = "signal: " + std::to_string(output.signal);
    if (const char* name = ::sigabbrev_np(output.signal)) text += std::string(" (SIG") + name + ")";
    return text;
}

}  // namespace corvane
