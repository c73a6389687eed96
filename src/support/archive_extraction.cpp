#include "support/archive_extraction.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>
#include <system_error>

#include "support/os_error.h"
#include "support/temporary_folder.h"
#include "support/unicode.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// Not ARCHIVE_EXTRACT_UNLINK: with it, libarchive replaces a symbolic link met along an entry's
// path by a folder instead of refusing the entry. Without it, whatever is in an entry's own place
// is still removed and created anew, never written through.
constexpr int kDiskFlags = ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                           ARCHIVE_EXTRACT_SECURE_NODOTDOT;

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
Result<std::string> relative_entry_path(const std::optional<std::string>& raw) {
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

void ArchiveExtraction::Deleter::operator()(archive* a) const { archive_write_free(a); }

ArchiveExtraction::ArchiveExtraction(ArchiveExtraction&&) noexcept = default;
ArchiveExtraction& ArchiveExtraction::operator=(ArchiveExtraction&&) noexcept = default;
ArchiveExtraction::~ArchiveExtraction() = default;

Result<ArchiveExtraction> ArchiveExtraction::open(const fs::path& destination, OutsideLinks links,
                                                  std::uint64_t total_limit) {
    std::error_code ec;
    const bool made_root = fs::create_directories(destination, ec);
    if (ec) return fail(os_error(ec));
    // Without symbolic links in the root itself, libarchive's check for links along each entry's
    // path covers exactly the part that the archive controls.
    auto root = fs::canonical(destination, ec);
    if (ec) return fail(os_error(ec));
    if (!fs::is_directory(root, ec)) return fail(os_error(ENOTDIR));

    ArchiveExtraction extraction;
    extraction.root_ = std::move(root);
    extraction.links_ = links;
    extraction.made_root_ = made_root;
    extraction.total_limit_ = total_limit;
    extraction.disk_.reset(archive_write_disk_new());
    if (!extraction.disk_) return fail(os_error(ENOMEM));
    archive_write_disk_set_options(extraction.disk_.get(), kDiskFlags);
    return extraction;
}

Error ArchiveExtraction::writer_error(std::string_view what) const {
    return Error(std::string(what) + ": " + archive_message(disk_.get()));
}

Result<bool> ArchiveExtraction::begin(archive_entry* entry) {
    auto relative = relative_entry_path(entry_path(entry));
    if (!relative) return fail(relative.error());
    if (relative->empty()) return false;

    if (archive_entry_filetype(entry) == AE_IFLNK) {
        const auto target = entry_link_target(entry);
        if (!target) return fail("A symbolic link has no target: " + *relative);
        if (links_ == OutsideLinks::refuse) {
            if (!target_stays_inside(*relative, *target))
                return fail("Symbolic link leads outside the destination: " + *relative + " -> " + *target);
            made_links_.push_back(root_ / *relative);
        }
        archive_entry_copy_symlink(entry, target->c_str());
    } else if (const auto hardlink = entry_hardlink(entry)) {
        auto link_relative = relative_entry_path(hardlink);
        if (!link_relative) return fail(link_relative.error());
        if (link_relative->empty()) return fail("A hard link names the destination itself: " + *relative);
        archive_entry_copy_hardlink(entry, (root_ / *link_relative).c_str());
    }

    // Only what did not exist before is ours to remove after a failure.
    const std::string top = relative->substr(0, relative->find('/'));
    if (std::find(top_names_seen_.begin(), top_names_seen_.end(), top) == top_names_seen_.end()) {
        top_names_seen_.push_back(top);
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(root_ / top, ec))) made_tops_.push_back(root_ / top);
    }
    declared_size_ = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
    entry_end_ = 0;

    archive_entry_copy_pathname(entry, (root_ / *relative).c_str());
    if (archive_write_header(disk_.get(), entry) != ARCHIVE_OK) return fail(writer_error(*relative));
    return true;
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
        if (archive_write_data_block(disk_.get(), block, size, offset) != ARCHIVE_OK)
            return fail(Error(archive_message(disk_.get())));
    }
}

Status ArchiveExtraction::write(const void* data, std::size_t size) {
    if (auto counted = count(entry_end_ + size, size); !counted) return counted;
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const auto written = archive_write_data(disk_.get(), bytes, size);
        if (written <= 0) return fail(Error(archive_message(disk_.get())));
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return {};
}

Status ArchiveExtraction::end_entry() {
    if (archive_write_finish_entry(disk_.get()) != ARCHIVE_OK) return fail(Error(archive_message(disk_.get())));
    return {};
}

Status ArchiveExtraction::close() {
    if (archive_write_close(disk_.get()) != ARCHIVE_OK) return fail(Error(archive_message(disk_.get())));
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
    // Closing first applies what libarchive deferred, so nothing it still holds is written later.
    archive_write_close(disk_.get());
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
