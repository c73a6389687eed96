#include "support/json_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <optional>
#include <utility>

#include "support/file_descriptor.h"
#include "support/file_identity.h"
#include "support/os_error.h"

namespace corvane {
namespace {

int fsync_retrying(int fd) {
    while (::fsync(fd) != 0)
        if (errno != EINTR) return errno;
    return 0;
}

// Writers of one file take turns; files map onto a fixed set of locks, so two files at most
// share a lock (and then merely wait for each other) and the set never grows.
std::mutex& lock_for(const std::filesystem::path& file) {
    static std::array<std::mutex, 32> locks;
    return locks[std::hash<std::string>{}(file.lexically_normal().string()) % locks.size()];
}

// A temporary file of this writer's own, "<stem>.<pid>-<n>.tmp": another process writing the
// same file at the same moment (corvane-invoke beside the window) can neither truncate it nor
// rename it away. Made with O_EXCL, so a leftover of an ended process is never reused.
[[nodiscard]] Result<std::pair<std::filesystem::path, FileDescriptor>> create_temporary(
    const std::filesystem::path& folder, std::string_view stem, mode_t mode) {
    static std::atomic<unsigned> counter{0};
    for (;;) {
        auto path = folder / (std::string(stem) + "." + std::to_string(::getpid()) + "-" +
                              std::to_string(counter.fetch_add(1)) + ".tmp");
        FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (file.valid()) return std::pair{std::move(path), std::move(file)};
        if (errno != EEXIST) return fail(os_error(errno));
    }
}

[[nodiscard]] Status write_and_rename(const std::filesystem::path& temporary, FileDescriptor& file,
                                      const std::filesystem::path& target, std::string_view text) {
    if (int e = write_all(file.get(), text)) return fail(os_error(e));
    if (int e = fsync_retrying(file.get())) return fail(os_error(e));
    if (int e = file.close()) return fail(os_error(e));
    if (::rename(temporary.c_str(), target.c_str()) != 0) return fail(os_error(errno));
    return {};
}

// The process id in the name of a writer's temporary file of this stem, "<stem>.<pid>-<n>.tmp".
std::optional<pid_t> writer_of(std::string_view name, std::string_view stem) {
    constexpr std::string_view suffix = ".tmp";
    if (!name.starts_with(stem) || !name.ends_with(suffix)) return {};
    std::string_view middle = name.substr(stem.size());
    if (middle.size() < 1 + suffix.size() || middle[0] != '.') return {};
    middle = middle.substr(1, middle.size() - 1 - suffix.size());
    const auto whole_number = [](std::string_view text, auto& value) {
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        return !text.empty() && error == std::errc() && end == text.data() + text.size();
    };
    const std::size_t dash = middle.find('-');
    pid_t pid = 0;
    unsigned long long count = 0;
    if (dash == std::string_view::npos || !whole_number(middle.substr(0, dash), pid) || pid <= 0 ||
        !whole_number(middle.substr(dash + 1), count))
        return {};
    return pid;
}

// Another user's process answers "not permitted", and is there all the same.
bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// A writer killed between creating its temporary file and renaming it leaves the file behind,
// and no later writer takes its name again. The process id in the name says whether its writer
// could still come back for it.
void remove_orphaned_temporaries(const std::filesystem::path& folder, std::string_view stem) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto pid = writer_of(it->path().filename().native(), stem);
        if (pid && !process_exists(*pid)) ::unlink(it->path().c_str());
    }
}

}  // namespace

std::filesystem::path json_file_path(const std::filesystem::path& folder, std::string_view stem) {
    return folder / (std::string(stem) + ".json");
}

Status write_json_file(const std::filesystem::path& folder, std::string_view stem, std::string_view text,
                       WriteOptions options) {
    const auto target = json_file_path(folder, stem);
    std::error_code ignored;
    const auto absolute = std::filesystem::absolute(target, ignored);
    std::lock_guard turn(lock_for(absolute.empty() ? target : absolute));

    // Created with the final bits, so a secret is never readable by others, even for a moment.
    auto created = create_temporary(folder, stem, static_cast<mode_t>(options.mode & 07777));
    if (!created) return fail(std::move(created.error()));
    auto& [temporary, file] = *created;
    if (auto written = write_and_rename(temporary, file, target, text); !written) {
        // A name of its own would otherwise be left behind at every failure.
        ::unlink(temporary.c_str());
        return written;
    }

    // The rename is durable once the folder is; a folder that cannot be synced (some file
    // systems refuse) still holds the new file, so the write has succeeded either way.
    FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() >= 0) fsync_retrying(directory.get());
    remove_orphaned_temporaries(folder, stem);
    return {};
}

std::mutex& installed_registry_lock() {
    static std::mutex lock;
    return lock;
}

Result<std::string> read_text_file(const std::filesystem::path& path) {
    auto read = read_identified_text_file(path);
    if (!read) return fail(std::move(read.error()));
    return std::move(read->text);
}

}  // namespace corvane
