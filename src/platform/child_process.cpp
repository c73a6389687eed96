/*
 * Starts programs with posix_spawn and owns each started child until it is reaped. start fills the
 * file actions and attributes of a SpawnSetup, spawns, and hands the pipes' read ends to a
 * ChildProcess. finish then drains both pipes and waits, stop signals and waits with a time limit,
 * and the destructor falls back on stop with SIGKILL. finish, stop and release each set the pid to
 * -1, after which signal, stop and the destructor do nothing.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "support/os_error.h"

extern char** environ;

namespace corvane {
namespace {

[[nodiscard]] Result<std::pair<FileDescriptor, FileDescriptor>> make_pipe() {
    int fds[2];
    // Close-on-exec keeps the pipe out of children that other threads start meanwhile; the
    // child's own copy is made by dup2, which clears the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(os_error(errno));
    return std::pair{FileDescriptor(fds[0]), FileDescriptor(fds[1])};
}

// Owns the spawn file actions and attributes so that every early return in start destroys them;
// copying is deleted, since a copy would destroy them twice.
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

// Copies our environment minus every variable named in changes, then appends the ones with a
// value; e.g. {PATH: "/bin", TMP: none} drops both old entries and adds only "PATH=/bin". An entry
// with no "=" is matched by its whole text.
std::vector<std::string> child_environment(const std::map<std::string, std::optional<std::string>>& changes) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry(*e);
        if (!changes.contains(std::string(entry.substr(0, entry.find('='))))) env.emplace_back(entry);
    }
    for (const auto& [name, value] : changes)
        if (value) env.push_back(name + "=" + *value);
    return env;
}

// The pointers borrow the strings' buffers, so texts must outlive them and not be resized; the
// list ends with the null that posix_spawn needs.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (auto& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

// A child killed by signal 9 gives status 137 with signal 9; a normal exit 3 gives status 3.
ProcessOutput process_ending(int wait_status) {
    ProcessOutput output;
    if (WIFSIGNALED(wait_status)) {
        output.signal = WTERMSIG(wait_status);
        output.status = 128 + output.signal;
    } else {
        output.status = WEXITSTATUS(wait_status);
    }
    return output;
}

Result<ChildProcess> ChildProcess::start(const ChildRequest& request) {
    SpawnSetup setup;
    FileDescriptor out_read, out_write, err_read, err_write;
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (request.output == ChildOutput::capture) {
        auto out = make_pipe();
        if (!out) return fail(out.error());
        // Only the read ends go to the ChildProcess; the write ends stay local to start.
        std::tie(out_read, out_write) = std::move(*out);
        posix_spawn_file_actions_adddup2(&setup.actions, out_write.get(), STDOUT_FILENO);
        // With an error file, standard error is opened below instead of piped, so err_read stays
        // empty and finish reads output alone.
        if (request.error_file.empty()) {
            auto err = make_pipe();
            if (!err) return fail(err.error());
            std::tie(err_read, err_write) = std::move(*err);
            posix_spawn_file_actions_adddup2(&setup.actions, err_write.get(), STDERR_FILENO);
        }
    } else if (request.output == ChildOutput::discard) {
        posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        if (request.error_file.empty())
            posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    // Opened in the child, created or truncated with mode 0600, whatever output mode was chosen.
    if (!request.error_file.empty())
        posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, request.error_file.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Descriptors that some library opened without close-on-exec must not live on in the
    // child: a pipe kept open there would hold up whoever waits for its end.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
    // After the opens, so that the files named above are found from our own folder.
    if (!request.working_folder.empty())
        posix_spawn_file_actions_addchdir_np(&setup.actions, request.working_folder.c_str());

    // The child starts with no blocked signals and with SIGPIPE at its default, whatever this
    // process (or a library in it) has set for itself.
    sigset_t no_signals, default_signals;
    sigemptyset(&no_signals);
    sigemptyset(&default_signals);
    sigaddset(&default_signals, SIGPIPE);
    posix_spawnattr_setsigmask(&setup.attributes, &no_signals);
    posix_spawnattr_setsigdefault(&setup.attributes, &default_signals);
    // own_session wins over own_group: a new session also makes the child leader of a new group.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (request.own_session) {
        flags |= POSIX_SPAWN_SETSID;
    } else if (request.own_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        // Group 0 makes the child's own pid its group id, which signal relies on when it sends to
        // -pid.
        posix_spawnattr_setpgroup(&setup.attributes, 0);
    }
    posix_spawnattr_setflags(&setup.attributes, flags);

    std::vector<std::string> argv_text{request.program.native()};
    argv_text.insert(argv_text.end(), request.args.begin(), request.args.end());
    auto argv = pointers(argv_text);
    std::vector<std::string> env_text;
    std::vector<char*> envp;
    // Only a request with environment changes builds its own list; an empty envp selects environ
    // below.
    if (!request.environment.empty()) {
        env_text = child_environment(request.environment);
        envp = pointers(env_text);
    }

    pid_t pid = 0;
    // posix_spawn, not posix_spawnp: the program is a path, never searched for.
    if (int e = ::posix_spawn(&pid, argv[0], &setup.actions, &setup.attributes, argv.data(),
                              envp.empty() ? environ : envp.data()))
        return fail(os_error(e));
    // Both a session and a group start with the child's pid as group id, so either turns on group
    // signalling.
    return ChildProcess(pid, request.own_group || request.own_session, std::move(out_read), std::move(err_read));
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), group_(other.group_), out_(std::move(other.out_)),
      err_(std::move(other.err_)) {}

ChildProcess::~ChildProcess() {
    // Zero patience means SIGKILL and then a blocking wait until the child is reaped.
    if (pid_ > 0) stop(SIGKILL, std::chrono::milliseconds(0));
}

void ChildProcess::signal(int signal) {
    if (pid_ <= 0) return;
    ::kill(group_ ? -pid_ : pid_, signal);
}

Result<ProcessOutput> ChildProcess::finish(std::optional<Clock::time_point> deadline) {
    std::string out, err;
    pollfd fds[2] = {{out_.get(), POLLIN, 0}, {err_.get(), POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    char buffer[65536];
    // Counts only the pipes that exist: without capture the loop is skipped and finish only waits.
    int open_count = out_.valid() + err_.valid();
    int read_error = 0;
    bool timed_out = false;
    // Both pipes at once, so that a child filling one while we wait on the other cannot stall.
    while (open_count > 0) {
        int wait_ms = -1;
        if (deadline) {
            // Rounded up, so 0.4 ms left still waits 1 ms rather than polling with zero; each wait
            // is capped at 60 s and the deadline checked again.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
            if (left.count() <= 0) {
                timed_out = true;
                break;
            }
            wait_ms = static_cast<int>(std::min<long long>(left.count(), 60'000));
        }
        // A signal interrupting poll just retries; any other failure stops reading, kills the
        // child and is returned after the wait.
        if (::poll(fds, 2, wait_ms) < 0) {
            if (errno == EINTR) continue;
            read_error = errno;
            break;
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
    // Closing our ends before the wait lets a child still writing end with SIGPIPE rather than
    // block forever should reading have stopped early.
    out_.reset();
    err_.reset();
    // The kill lets the wait below return; after a time-out the output read so far is still
    // returned.
    if (timed_out || read_error) signal(SIGKILL);

    int wait_status = 0;
    // Waits without limit; once reaped, or when the wait fails, the pid becomes -1 so the
    // destructor will not signal it again.
    while (::waitpid(pid_, &wait_status, 0) < 0) {
        if (errno != EINTR) {
            const int e = errno;
            pid_ = -1;
            return fail(os_error(e));
        }
    }
    pid_ = -1;
    if (read_error) return fail(os_error(read_error));
    ProcessOutput output = process_ending(wait_status);
    output.out = std::move(out);
    output.err = std::move(err);
    output.timed_out = timed_out;
    return output;
}

// Polls every 10 ms until the child exits or patience runs out, then kills and waits; a failing
// waitpid also ends the loop, leaving status 0.
ProcessOutput ChildProcess::stop(int signal_number, std::chrono::milliseconds patience) {
    if (pid_ <= 0) return {};
    signal(signal_number);
    const auto deadline = Clock::now() + patience;
    int wait_status = 0;
    ProcessOutput ending;
    for (;;) {
        const pid_t done = ::waitpid(pid_, &wait_status, WNOHANG);
        if (done == pid_ || (done < 0 && errno != EINTR)) break;
        if (Clock::now() >= deadline) {
            signal(SIGKILL);
            while (::waitpid(pid_, &wait_status, 0) < 0 && errno == EINTR) {
            }
            ending.timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
    out_.reset();
    err_.reset();
    ProcessOutput output = process_ending(wait_status);
    output.timed_out = ending.timed_out;
    return output;
}

}  // namespace corvane
