// The zip reader on arbitrary bytes: unpack_zip with libarchive, the central directory index and
// the Deflate64 decoder behind it. Besides crashes, leaks and hangs, it checks the promises the
// unpack makes to its callers: nothing ever lands outside the destination, and a refused archive
// leaves no destination behind.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "install/zip/unpack_zip.h"
#include "support/temporary_folder.h"

namespace fs = std::filesystem;

namespace {

// A small limit keeps each run fast; the limit's own logic is the same at any size.
constexpr corvane::UnpackLimit kLimit{.floor = 8u << 20, .ratio = 1};

const fs::path& work_folder() {
    static const fs::path folder = [] {
        auto made = corvane::TemporaryFolder::create("corvane-fuzz-zip-");
        if (!made) std::abort();
        return made->keep();
    }();
    return folder;
}

void write_archive(const fs::path& file, const std::uint8_t* data, std::size_t size) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    for (std::size_t done = 0; done < size;) {
        const auto n = ::write(fd, data + done, size - done);
        if (n <= 0) std::abort();
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path& work = work_folder();
    const fs::path archive = work / "input.zip";
    const fs::path destination = work / "out" / "unpacked";
    write_archive(archive, data, size);

    const auto status = corvane::unpack_zip(archive, destination, kLimit);
    std::error_code ec;
    // Only the archive and the destination's parent may be in the work folder.
    for (const auto& entry : fs::directory_iterator(work, ec))
        if (entry.path() != archive && entry.path() != work / "out") std::abort();
    for (const auto& entry : fs::directory_iterator(work / "out", ec))
        if (entry.path() != destination) std::abort();
    if (!status && fs::exists(fs::symlink_status(destination, ec))) std::abort();
    corvane::remove_folder_tree(work / "out");
    return 0;
}
