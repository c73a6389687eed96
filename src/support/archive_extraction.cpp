#include "support/archive_extraction.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>
#include <system_error>

#include "support/folder_at.h"
#include "support/os_error.h"
#include "support/temporary_folder.h"
#include "support/unicode.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// Names as the archive stored them: the UTF-8 form when libarchive has one, else the raw bytes
// (file names on Linux are bytes, so a name in another encoding is still written as given).
// A name that is not UTF-8 could not be recorded as the same text that names it on the disk.
std::optional<std::string> utf8_name(const char* utf8, const char* raw) {
    const char* name = utf8 ? utf8 : raw;
    if (name == nullptr) return std::nullopt;
    if (is_valid_utf8(name)) return std::string(name);
    return cp437_to_utf8(name);
}

std::optional<std::string> entry_path(archive_entry* entry) {
    return utf8_name(archive_entry_pathname_utf8(entry), archive_entry_pathname(entry));
}

std::optional<std::string> entry_link_target(archive_entry* entry) {
    return utf8_name(archive_entry_symlink_utf8(entry), archive_entry_symlink(entry));
}

std::optional<std::string> entry_hardlink(archive_entry* entry) {
    return utf8_name(archive_entry_hardlink_utf8(entry), archive_entry_hardlink(entry));
}

std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        const auto slash = path.find('/');
        const auto part = path.substr(0, slash);
        if (!part.empty() && part != ".") parts.push_back(part);
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

// The entry's path relative to the destination, or why it may not be written.
[[nodiscard]] Result<std::string> relative_entry_path(const std::optional<std::string>& raw) {
    if (!raw || raw->empty()) return fail("An entry has no name");
    const std::string_view path(*raw);
    if (path.front() == '/') return fail("Absolute path in the archive: " + std::string(path));
    std::string relative;
    for (const auto part : split_path(path)) {
        if (part == "..") return fail("Path leads outside the destination: " + std::string(path));
        if (!relative.empty()) relative += '/';
        relative += part;
    }
    return relative;
}

// A link's target followed by names alone, from the link's own folder: it must never climb above
// the destination. Links through other links are checked on the disk once everything is written.
bool target_stays_inside(std::string_view link_relative, std::string_view target) {
    if (target.empty() || target.front() == '/') return false;
    long depth = static_cast<long>(split_path(link_relative).size()) - 1;
    for (const auto part : split_path(target)) {
        depth += part == ".." ? -1 : 1;
        if (depth < 0) return false;
    }
    return true;
}

bool is_within(const fs::path& path, const fs::path& root) {
    const auto& p = path.native();
    const auto& r = root.native();
    return p.size() >= r.size() && p.compare(0, r.size(), r) == 0 &&
           (p.size() == r.size() || p[r.size()] == '/' || r.back() == '/');
}

// Runs `create`, which answers an errno; whatever stands in the way is removed once and the
// creation tried again. A folder in the way goes only when it is empty, and an existing folder
// is kept as it is where a folder is wanted.
template <typename Create>
[[nodiscard]] Status replacing(int parent, const std::string& name, bool want_folder, Create create) {
    int error = create();
    if (error != EEXIST) return error == 0 ? Status{} : fail(os_error(error));
    const auto kind = kind_at(parent, name);
    if (want_folder && kind == S_IFDIR) return {};
    if (kind == S_IFDIR) {
        if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0)
            return fail("A folder that is not empty stands where the entry goes");
    } else if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) {
        return fail(os_error(errno));
    }
    error = create();
    return error == 0 ? Status{} : fail(os_error(error));
}

// `relative` up to and with its name `part` (a view into it), as messages show it.
std::string leading(std::string_view relative, std::string_view part) {
    return std::string(relative.substr(0, static_cast<std::size_t>(part.data() + part.size() - relative.data())));
}

// The folder `part` of `relative` in the open folder `at`, never a link to one; made first when
// missing and `make` is set (with the usual mode, as a folder only implied by its contents).
[[nodiscard]] Result<FileDescriptor> open_folder(int at, std::string_view relative, std::string_view part, bool make) {
    auto folder = open_subfolder(at, std::string(part), make);
    if (folder) return std::move(*folder);
    const auto kind = folder.error().kind;
    if (kind == S_IFLNK) return fail("Cannot extract through symlink " + leading(relative, part));
    if (kind && *kind != S_IFDIR) return fail("Cannot extract through a file that is no folder: " + leading(relative, part));
    return fail(os_error(folder.error().error));
}

// The folder holding the last name of `relative`, opened name by name below `root` without
// making anything.
[[nodiscard]] Result<FileDescriptor> existing_parent(int root, std::string_view relative) {
    const auto parts = split_path(relative);
    FileDescriptor parent(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    if (!parent.valid()) return fail(os_error(errno));
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        auto next = open_folder(parent.get(), relative, parts[i], false);
        if (!next) return fail(next.error());
        parent = std::move(*next);
    }
    return parent;
}

}  // namespace

std::string size_text(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f GiB", static_cast<double>(bytes) / (1ull << 30));
    return text;
}

Status judge_header(archive* reader, int result) {
    if (result == ARCHIVE_OK) return {};
    if (result == ARCHIVE_WARN) {
        const std::string message = archive_message(reader);
        if (message.find("cannot be converted") != std::string::npos) return {};
        return fail(message);
    }
    return fail(archive_message(reader));
}

std::string archive_message(archive* a) {
    const char* text = a ? archive_error_string(a) : nullptr;
    if (text && *text) return text;
    const int errnum = a ? archive_errno(a) : 0;
    return errnum > 0 ? os_error_text(errnum) : std::string("unknown archive error");
}

ArchiveExtraction::ArchiveExtraction(ArchiveExtraction&&) noexcept = default;
ArchiveExtraction& ArchiveExtraction::operator=(ArchiveExtraction&&) noexcept = default;
ArchiveExtraction::~ArchiveExtraction() = default;

Result<ArchiveExtraction> ArchiveExtraction::open(const fs::path& destination, OutsideLinks links,
                                                  std::uint64_t total_limit) {
    std::error_code ec;
    const bool made_root = fs::create_directories(destination, ec);
    if (ec) return fail(os_error(ec));
    auto root = fs::canonical(destination, ec);
    if (ec) return fail(os_error(ec));
    FileDescriptor root_fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root_fd.valid()) return fail(os_error(errno));

    ArchiveExtraction extraction;
    extraction.root_fd_ = std::move(root_fd);
    extraction.root_ = std::move(root);
    extraction.links_ = links;
    extraction.made_root_ = made_root;
    extraction.total_limit_ = total_limit;
    return extraction;
}

Result<int> ArchiveExtraction::parent_folder(const std::vector<std::string_view>& parts, std::string_view relative) {
    const std::size_t depth = parts.size() - 1;
    std::size_t kept = 0;
    while (kept < open_folders_.size() && kept < depth && open_folders_[kept].name == parts[kept]) ++kept;
    open_folders_.resize(kept);
    for (std::size_t i = kept; i < depth; ++i) {
        const int at = i == 0 ? root_fd_.get() : open_folders_[i - 1].fd.get();
        auto folder = open_folder(at, relative, parts[i], true);
        if (!folder) return fail(folder.error());
        open_folders_.push_back({std::string(parts[i]), std::move(*folder)});
    }
    return depth == 0 ? root_fd_.get() : open_folders_[depth - 1].fd.get();
}

Result<bool> ArchiveExtraction::begin(archive_entry* entry) {
    auto relative = relative_entry_path(entry_path(entry));
    if (!relative) return fail(relative.error());
    if (relative->empty()) return false;
    const auto named = [&](const Error& error) { return Error(*relative + ": " + error.message()); };

    // Only what did not exist before is ours to remove after a failure.
    const std::string top = relative->substr(0, relative->find('/'));
    if (top_names_seen_.insert(top).second) {
        if (!kind_at(root_fd_.get(), top)) made_tops_.push_back(root_ / top);
    }
    declared_size_ = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
    entry_end_ = 0;

    const auto parts = split_path(*relative);
    auto parent = parent_folder(parts, *relative);
    if (!parent) return fail(named(parent.error()));
    if (auto created = create_entry(entry, *parent, std::string(parts.back()), *relative); !created)
        return fail(named(created.error()));
    return true;
}

Status ArchiveExtraction::create_entry(archive_entry* entry, int parent, const std::string& name,
                                       const std::string& relative) {
    const auto type = archive_entry_filetype(entry);
    const unsigned mode = archive_entry_mode(entry) & 07777;
    timespec times[2];
    times[0] = archive_entry_atime_is_set(entry) ? timespec{archive_entry_atime(entry), archive_entry_atime_nsec(entry)}
                                                 : timespec{0, UTIME_NOW};
    times[1] = archive_entry_mtime_is_set(entry) ? timespec{archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)}
                                                 : timespec{0, UTIME_NOW};

    if (type == AE_IFDIR) {
        // Writable and searchable while its contents come; its own mode is set last.
        if (auto made = replacing(parent, name, true, [&] {
                return ::mkdirat(parent, name.c_str(), (mode | 0700) & 0775) == 0 ? 0 : errno;
            });
            !made)
            return made;
        folder_fixups_.push_back({relative, mode, {times[0], times[1]}});
        return {};
    }

    if (type == AE_IFLNK) {
        const auto target = entry_link_target(entry);
        if (!target) return fail("A symbolic link has no target");
        if (links_ == OutsideLinks::refuse) {
            if (!target_stays_inside(relative, *target))
                return fail("Symbolic link leads outside the destination: " + relative + " -> " + *target);
            made_links_.push_back(root_ / relative);
        }
        if (auto made = replacing(parent, name, false,
                                  [&] { return ::symlinkat(target->c_str(), parent, name.c_str()) == 0 ? 0 : errno; });
            !made)
            return made;
        ::utimensat(parent, name.c_str(), times, AT_SYMLINK_NOFOLLOW);
        return {};
    }

    if (const auto hardlink = entry_hardlink(entry)) {
        auto link_relative = relative_entry_path(hardlink);
        if (!link_relative) return fail(link_relative.error());
        if (link_relative->empty()) return fail("A hard link names the destination itself");
        auto source = existing_parent(root_fd_.get(), *link_relative);
        if (!source) return fail(source.error());
        const auto source_name = std::string(split_path(*link_relative).back());
        if (auto made = replacing(parent, name, false, [&] {
                return ::linkat(source->get(), source_name.c_str(), parent, name.c_str(), 0) == 0 ? 0 : errno;
            });
            !made)
            return made;
        // A hard link without data of its own leaves the file as its first entry made it.
        if (declared_size_ <= 0) return {};
        file_.reset(::openat(parent, name.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC));
        if (!file_.valid()) return fail(os_error(errno));
    } else if (type == AE_IFREG) {
        if (auto made = replacing(parent, name, false, [&] {
                file_.reset(::openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                     mode & 0777));
                return file_.valid() ? 0 : errno;
            });
            !made)
            return made;
    } else if (type == AE_IFIFO || type == AE_IFCHR || type == AE_IFBLK) {
        if (auto made = replacing(parent, name, false, [&] {
                return ::mknodat(parent, name.c_str(), type | (mode & 0777), archive_entry_rdev(entry)) == 0 ? 0 : errno;
            });
            !made)
            return made;
        ::fchmodat(parent, name.c_str(), mode, 0);
        ::utimensat(parent, name.c_str(), times, AT_SYMLINK_NOFOLLOW);
        return {};
    } else {
        return fail("An entry of a kind that cannot be written here");
    }
    file_mode_ = mode;
    file_uid_ = static_cast<unsigned>(archive_entry_uid(entry));
    file_gid_ = static_cast<unsigned>(archive_entry_gid(entry));
    file_times_[0] = times[0];
    file_times_[1] = times[1];
    return {};
}

Status ArchiveExtraction::count(std::uint64_t entry_end, std::size_t size) {
    // A bomb stops at the first byte too many, not after it filled the disk.
    entry_end_ = std::max(entry_end_, entry_end);
    if (declared_size_ >= 0 && entry_end_ > static_cast<std::uint64_t>(declared_size_))
        return fail("The entry holds more data than it declares");
    total_ += size;
    if (total_ > total_limit_)
        return fail("The archive unpacks to more than " + size_text(total_limit_) + ", more than any real tool needs");
    return {};
}

Status ArchiveExtraction::write_at(std::uint64_t offset, const void* data, std::size_t size) {
    if (size == 0) return {};
    if (!file_.valid()) return fail("An entry that is not a file holds data");
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const auto written = ::pwrite(file_.get(), bytes, size, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return fail(os_error(written < 0 ? errno : EIO));
        bytes += written;
        offset += static_cast<std::uint64_t>(written);
        size -= static_cast<std::size_t>(written);
    }
    return {};
}

Status ArchiveExtraction::copy_data(archive* reader) {
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int r = archive_read_data_block(reader, &block, &size, &offset);
        if (r == ARCHIVE_EOF) return {};
        // A bad checksum is only a warning to libarchive; it means the data is not what was packed.
        if (r != ARCHIVE_OK) return fail(archive_message(reader));
        if (auto counted = count(static_cast<std::uint64_t>(offset) + size, size); !counted) return counted;
        if (auto written = write_at(static_cast<std::uint64_t>(offset), block, size); !written) return written;
    }
}

Status ArchiveExtraction::write(const void* data, std::size_t size) {
    const auto offset = entry_end_;
    if (auto counted = count(entry_end_ + size, size); !counted) return counted;
    return write_at(offset, data, size);
}

Status ArchiveExtraction::end_entry() {
    if (!file_.valid()) return {};
    const int fd = file_.get();
    // Data that ends early (a sparse end) still leaves the file its declared size.
    if (declared_size_ >= 0 && entry_end_ < static_cast<std::uint64_t>(declared_size_) &&
        ::ftruncate(fd, static_cast<off_t>(declared_size_)) != 0)
        return fail(os_error(errno));
    auto mode = file_mode_;
    if (mode & (S_ISUID | S_ISGID)) {
        // Set-user and set-group bits only for the owner the archive names.
        struct stat st {};
        if (::fstat(fd, &st) != 0) return fail(os_error(errno));
        if (st.st_uid != file_uid_) mode &= ~static_cast<unsigned>(S_ISUID);
        if (st.st_gid != file_gid_) mode &= ~static_cast<unsigned>(S_ISGID);
    }
    if (::fchmod(fd, mode) != 0 || ::futimens(fd, file_times_) != 0) return fail(os_error(errno));
    if (const int error = file_.close(); error != 0) return fail(os_error(error));
    return {};
}

Status ArchiveExtraction::apply_folder_fixups() {
    // The deepest first, so that a folder that forbids writing is closed only once all within it
    // is done; a folder the archive names twice takes what its last entry says.
    std::stable_sort(folder_fixups_.begin(), folder_fixups_.end(),
              [](const FolderFixup& a, const FolderFixup& b) { return a.relative > b.relative; });
    for (const auto& fixup : folder_fixups_) {
        auto parent = existing_parent(root_fd_.get(), fixup.relative);
        if (!parent) continue;  // a later entry replaced the folder or a folder above it
        const auto name = std::string(split_path(fixup.relative).back());
        FileDescriptor folder(::openat(parent->get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder.valid()) continue;
        if (::fchmod(folder.get(), fixup.mode) != 0 || ::futimens(folder.get(), fixup.times) != 0)
            return fail(Error(fixup.relative + ": " + os_error_text(errno)));
    }
    folder_fixups_.clear();
    return {};
}

Status ArchiveExtraction::close() {
    file_.reset();
    open_folders_.clear();
    if (auto fixed = apply_folder_fixups(); !fixed) return fixed;
    // A link may pass the name check and still leave through another link ("a -> .",
    // "b -> a/../.."); the disk, now complete, tells where each one really leads.
    for (const auto& link : made_links_) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(link, ec))) continue;
        const auto target = fs::read_symlink(link, ec);
        if (ec) continue;
        const auto resolved = fs::weakly_canonical(link.parent_path() / target, ec);
        if (ec || !is_within(resolved, root_)) {
            fs::remove(link, ec);
            return fail("Symbolic link leads outside the destination: " +
                        link.lexically_relative(root_).string() + " -> " + target.string());
        }
    }
    return {};
}

void ArchiveExtraction::discard() {
    file_.reset();
    open_folders_.clear();
    if (made_root_) {
        remove_folder_tree(root_);
        return;
    }
    for (const auto& top : made_tops_) remove_folder_tree(top);
}

Status extract_archive(archive* reader, const fs::path& destination, OutsideLinks links) {
    auto extraction = ArchiveExtraction::open(destination, links);
    if (!extraction) return fail(extraction.error());
    for (;;) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(reader, &entry);
        if (r == ARCHIVE_EOF) break;
        if (auto judged = judge_header(reader, r); !judged) return judged;
        auto begun = extraction->begin(entry);
        if (!begun) return fail(begun.error());
        if (!*begun) continue;
        if (auto copied = extraction->copy_data(reader); !copied) return copied;
        if (auto ended = extraction->end_entry(); !ended) return ended;
    }
    return extraction->close();
}

}  // namespace corvane
