// Writing the entries of an archive (libarchive) into one folder without letting any entry reach
// outside it. Every archive the program or its stand-ins unpack comes from elsewhere, so the
// rules hold for all of them:
//   - entry paths are relative and have no ".." component (a leading "./" is fine);
//   - nothing is ever written through a symbolic link, also one the archive itself made;
//   - existing files are replaced, never written into (a hard link to a file elsewhere stays intact);
//   - with OutsideLinks::refuse, a symbolic link whose target lies outside the folder fails the
//     extraction and is not left behind.
// Permission bits, modification times and symbolic links are restored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/error.h"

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
    static Result<ArchiveExtraction> open(const std::filesystem::path& destination, OutsideLinks links);

    ArchiveExtraction(ArchiveExtraction&&) noexcept;
    ArchiveExtraction& operator=(ArchiveExtraction&&) noexcept;
    ~ArchiveExtraction();

    // Starts `entry` (its path is rewritten below the destination). Answers false for an entry
    // that stands for the destination itself ("./"), which is skipped without writing.
    Result<bool> begin(archive_entry* entry);
    // The data of the entry begun last, streamed from `reader` block by block.
    Status copy_data(archive* reader);
    // Or the data handed over in order, for entries that libarchive cannot decode itself.
    Status write(const void* data, std::size_t size);
    Status end_entry();
    // Applies the deferred folder permissions and times, then checks every link it made.
    Status close();

    const std::filesystem::path& root() const { return root_; }

private:
    ArchiveExtraction() = default;
    Error writer_error(std::string_view what) const;

    struct Deleter {
        void operator()(archive* a) const;
    };
    std::unique_ptr<archive, Deleter> disk_;
    std::filesystem::path root_;
    OutsideLinks links_ = OutsideLinks::refuse;
    std::vector<std::filesystem::path> made_links_;
};

// Extracts every entry that `reader` gives below `destination`.
Status extract_archive(archive* reader, const std::filesystem::path& destination, OutsideLinks links);

// libarchive's message for its last failure on `a`, never empty.
std::string archive_message(archive* a);

}  // namespace corvane
