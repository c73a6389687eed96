/*
 * Copies one filesystem item by its lstat type, never following a link at the source. copy_item
 * dispatches to copy_link, copy_folder or copy_file, and copy_folder calls copy_item again for
 * each entry, so a tree is copied depth first. Before each new file or link is made, clear_target
 * unlinks whatever non-folder stands at the target, so it is replaced rather than written through.
 * Folders are created owner-only, filled, and only then given the source's mode and times.
 */
#include "copy_item.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "support/file_descriptor.h"
#include "support/os_error.h"

namespace corvane::standins {

namespace fs = std::filesystem;

namespace {

std::unexpected<Error> failed(const fs::path& path, int errnum) {
    return fail(path.string() + ": " + os_error_text(errnum));
}

void keep_times(const fs::path& to, const struct stat& st) {
    // AT_SYMLINK_NOFOLLOW sets the times of a link itself, not of what it points to.
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Clears the way for a new non-folder at `to`: whatever non-folder is there goes first.
[[nodiscard]] Status clear_target(const fs::path& to) {
    struct stat existing {};
    // Nothing at the target means the way is already clear; a folder there is refused with EISDIR
    // rather than removed.
    if (::lstat(to.c_str(), &existing) != 0) return {};
    if (S_ISDIR(existing.st_mode)) return failed(to, EISDIR);
    if (::unlink(to.c_str()) != 0) return failed(to, errno);
    return {};
}

[[nodiscard]] Status copy_file(const fs::path& from, const fs::path& to, const struct stat& st) {
    FileDescriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!in.valid()) return failed(from, errno);
    if (auto cleared = clear_target(to); !cleared) return cleared;
    // O_EXCL after the unlink makes the open fail rather than reuse anything that appeared
    // meanwhile; 0600 keeps the file owner-only until fchmod applies the source's bits.
    FileDescriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out.valid()) return failed(to, errno);
    // Copies in 1 MiB chunks; a write may take fewer bytes than asked, so the inner loop repeats
    // until every byte read is written, retrying on EINTR.
    auto buffer = std::make_unique<char[]>(1 << 20);
    for (;;) {
        const auto n = ::read(in.get(), buffer.get(), 1 << 20);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failed(from, errno);
        }
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            const auto w = ::write(out.get(), buffer.get() + done, static_cast<size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return failed(to, errno);
            }
            done += w;
        }
    }
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits.
    if (::fchmod(out.get(), st.st_mode & 07777) != 0) return failed(to, errno);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out.get(), times);
    // The close's own error is checked, so a failure to finish writing is reported against the
    // target.
    if (const int err = out.close(); err != 0) return failed(to, err);
    return {};
}

[[nodiscard]] Status copy_link(const fs::path& from, const fs::path& to, const struct stat& st) {
    // A link's st_size is the length of its target text; when that is 0, a 4096-byte size is used
    // instead, plus one spare byte.
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
    const auto n = ::readlink(from.c_str(), target.data(), target.size());
    if (n < 0) return failed(from, errno);
    target.resize(static_cast<size_t>(n));
    if (auto cleared = clear_target(to); !cleared) return cleared;
    if (::symlink(target.c_str(), to.c_str()) != 0) return failed(to, errno);
    keep_times(to, st);
    return {};
}

[[nodiscard]] Status copy_folder(const fs::path& from, const fs::path& to, const struct stat& st) {
    struct stat existing {};
    // A non-folder in the folder's place is removed; an existing folder is kept and merged into.
    if (::lstat(to.c_str(), &existing) == 0 && !S_ISDIR(existing.st_mode)) {
        if (::unlink(to.c_str()) != 0) return failed(to, errno);
    }
    // Owner access while filling it; the folder gets its own bits once its contents are in.
    if (::mkdir(to.c_str(), 0700) != 0 && errno != EEXIST) return failed(to, errno);
    // Entries are copied in the order readdir returns them, and the first failure stops the copy,
    // leaving the entries already copied in place.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(from.c_str()), ::closedir);
    if (!dir) return failed(from, errno);
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (auto copied = copy_item(from / name, to / name); !copied) return copied;
    }
    // The source's bits are set last, so a read-only source folder does not block writing its own
    // entries.
    if (::chmod(to.c_str(), st.st_mode & 07777) != 0) return failed(to, errno);
    keep_times(to, st);
    return {};
}

}  // namespace

Status copy_item(const fs::path& from, const fs::path& to) {
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) return failed(from, errno);
    if (S_ISLNK(st.st_mode)) return copy_link(from, to, st);
    if (S_ISDIR(st.st_mode)) return copy_folder(from, to, st);
    if (S_ISREG(st.st_mode)) return copy_file(from, to, st);
    return failed(from, ENOTSUP);
}

}  // namespace corvane::standins
