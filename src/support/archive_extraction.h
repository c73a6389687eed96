// Writing the entries of an archive (libarchive) into one folder without letting any entry reach
// outside it. Every archive the program or its stand-ins unpack comes from elsewhere, so the
// rules hold for all of them:
//   - entry paths are relative and have no ".." component (a leading "./" is fine);
//   - nothing is ever written through a symbolic link, also one the archive itself made;
//   - existing files are replaced, never written into (a hard link to a file elsewhere stays intact);
//   - with OutsideLinks::refuse, a symbolic link whose target lies outside the folder fails the
//     extraction and is not left behind;
//   - an entry may not write more than it declared, nor all entries together more than the
//     limit given;
//   - every warning of the reader or the writer is a failure, except a name that libarchive
//     could not convert to the locale's character set: names are taken as bytes, and those that
//     are not UTF-8 are read as code page 437 (the zip format's own), so that every name on the
//     disk is valid UTF-8 and reads back as the same text.
// Permission bits, modification times and symbolic links are restored. Every name is made relative
// to the destination held open, one folder at a time, so an entry costs the same however deep the
// destination lies, and no name can be redirected by a link while it is being made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "support/error.h"
#include "support/file_descriptor.h"

struct archive;
struct archive_entry;

namespace corvane {

enum class OutsideLinks {
    refuse,  // downloads: a link may only point inside the destination
    allow,   // disk images and system packages, whose links (to /Applications, …) are meant to leave
};

class ArchiveExtraction {
public:
    // Creates `destination` with its parents; its canonical path becomes the root of every entry.
    [[nodiscard]] static Result<ArchiveExtraction> open(const std::filesystem::path& destination, OutsideLinks links,
                                                        std::uint64_t total_limit = UINT64_MAX);

    ArchiveExtraction(ArchiveExtraction&&) noexcept;
    ArchiveExtraction& operator=(ArchiveExtraction&&) noexcept;
    ~ArchiveExtraction();

    // Starts `entry`. Answers false for an entry
    // that stands for the destination itself ("./"), which is skipped without writing.
    [[nodiscard]] Result<bool> begin(archive_entry* entry);
    // The data of the entry begun last, streamed from `reader` block by block.
    [[nodiscard]] Status copy_data(archive* reader);
    // Or the data handed over in order, for entries that libarchive cannot decode itself.
    [[nodiscard]] Status write(const void* data, std::size_t size);
    [[nodiscard]] Status end_entry();
    // Applies the deferred folder permissions and times, then checks every link it made.
    [[nodiscard]] Status close();
    // After a failure: removes what this extraction created (the destination too, when it made
    // it), so nothing half-extracted is taken for a whole.
    void discard();

    const std::filesystem::path& root() const { return root_; }

private:
    struct OpenFolder {
        std::string name;
        FileDescriptor fd;
    };
    // A folder's mode and times wait until everything inside it is written.
    struct FolderFixup {
        std::string relative;
        unsigned mode;
        timespec times[2];
    };

    ArchiveExtraction() = default;
    [[nodiscard]] Result<int> parent_folder(const std::vector<std::string_view>& parts, std::string_view relative);
    [[nodiscard]] Status create_entry(archive_entry* entry, int parent, const std::string& name,
                                      const std::string& relative);
    [[nodiscard]] Status write_at(std::uint64_t offset, const void* data, std::size_t size);
    [[nodiscard]] Status count(std::uint64_t entry_end, std::size_t size);
    [[nodiscard]] Status apply_folder_fixups();

    FileDescriptor root_fd_;
    std::filesystem::path root_;
    OutsideLinks links_ = OutsideLinks::refuse;
    // The folders from the root down to the parent of the entry begun last: entries come
    // folder by folder, so most of them find their parent already open.
    std::vector<OpenFolder> open_folders_;
    FileDescriptor file_;  // the entry begun last, when it takes data
    unsigned file_mode_ = 0;
    unsigned file_uid_ = 0, file_gid_ = 0;
    timespec file_times_[2] = {};
    std::vector<FolderFixup> folder_fixups_;
    std::vector<std::filesystem::path> made_links_;
    bool made_root_ = false;
    std::unordered_set<std::string> top_names_seen_;
    std::vector<std::filesystem::path> made_tops_;
    std::int64_t declared_size_ = -1;  // of the entry begun last; -1 when it declares none
    std::uint64_t entry_end_ = 0;
    std::uint64_t total_ = 0;
    std::uint64_t total_limit_ = UINT64_MAX;
};

// Whether the result of archive_read_next_header lets the entry be extracted (see above).
[[nodiscard]] Status judge_header(archive* reader, int result);

// Extracts every entry that `reader` gives below `destination`.
[[nodiscard]] Status extract_archive(archive* reader, const std::filesystem::path& destination, OutsideLinks links);

// A size as the refusals word it: "16.0 GiB".
std::string size_text(std::uint64_t bytes);

// libarchive's message for its last failure on `a`, never empty.
std::string archive_message(archive* a);

}  // namespace corvane
