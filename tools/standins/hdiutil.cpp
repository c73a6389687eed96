// hdiutil attach [-nobrowse] [-readonly] [-noautoopen] -mountpoint M IMAGE
// hdiutil detach M [-force]
// A disk image here is an ISO 9660 image; attaching extracts its tree into the mount point, and
// detaching empties the mount point again.
#include <archive.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <system_error>

#include "standin.h"
#include "support/archive_extraction.h"
#include "support/os_error.h"

namespace corvane::standins {

namespace fs = std::filesystem;

namespace {

// Each failure prints one message and returns 1, and nothing is extracted before the image opens.
// The steps are: read the options, check that the image is a regular file, open it as ISO 9660,
// extract it into the mount point, make the mount point read-only, then print the two device
// lines.
int attach(const Args& args) {
    std::string mount_point;
    std::string image;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const auto& arg = args[i];
        // A trailing "-mountpoint" with no value fails this test and falls through to the dash
        // check, so it is reported as an unknown option.
        if (arg == "-mountpoint" && i + 1 < args.size()) mount_point = args[++i];
        else if (arg == "-nobrowse" || arg == "-readonly" || arg == "-noautoopen" || arg == "-quiet") continue;
        else if (!arg.empty() && arg[0] == '-') {
            complain("hdiutil: attach: unknown option " + arg);
            return 1;
        } else if (image.empty()) image = arg;
        else {
            // A second argument without a dash is refused rather than replacing the first image.
            complain("hdiutil: attach: only one image can be attached at a time here");
            return 1;
        }
    }
    if (image.empty() || mount_point.empty()) {
        complain("Usage: hdiutil attach [options] -mountpoint <path> <image>");
        return 1;
    }
    std::error_code ec;
    // This fails both for a missing path and for a directory; the error_code form reports the
    // failure through ec instead of throwing.
    if (!fs::is_regular_file(image, ec)) {
        complain("hdiutil: attach failed - No such file or directory");
        return 1;
    }

    // The deleter frees the reader on every early return below.
    std::unique_ptr<archive, int (*)(archive*)> reader(archive_read_new(), archive_read_free);
    archive_read_support_format_iso9660(reader.get());
    // A file that libarchive cannot read as ISO 9660 fails here, before anything is written to the
    // mount point.
    if (archive_read_open_filename(reader.get(), image.c_str(), 1 << 16) != ARCHIVE_OK) {
        complain("hdiutil: attach failed - image not recognized");
        return 1;
    }
    if (auto extracted = extract_archive(reader.get(), mount_point, OutsideLinks::allow); !extracted) {
        complain("hdiutil: attach failed - " + error_text(extracted.error()));
        return 1;
    }
    // A mounted read-only volume: its top level cannot be changed until it is detached.
    ::chmod(mount_point.c_str(), 0555);
    // canonical fails if the path cannot be resolved; the printed path then falls back to the
    // mount point exactly as it was given.
    const auto root = fs::canonical(mount_point, ec);
    std::printf("/dev/disk9          \tGUID_partition_scheme          \t\n"
                "/dev/disk9s1        \tApple_HFS                      \t%s\n",
                (ec ? fs::path(mount_point) : root).c_str());
    return 0;
}

// Write access to every folder below, so that a read-only tree can be taken apart.
void make_removable(const fs::path& folder) {
    ::chmod(folder.c_str(), 0700);
    // The directory is first given owner-only read, write and search rights. Its subfolders are
    // reached through recursion, and symlinked folders are skipped so the walk stays inside the
    // tree; iteration errors end the walk silently.
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) make_removable(it->path());
    }
}

int detach(const Args& args) {
    std::string mount_point;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "-force" || args[i] == "-quiet") continue;
        // Only one argument without a dash is taken; a second one, or any other dash option,
        // prints the usage.
        if (mount_point.empty() && !args[i].empty() && args[i][0] != '-') mount_point = args[i];
        else {
            complain("Usage: hdiutil detach <mount point> [-force]");
            return 1;
        }
    }
    std::error_code ec;
    // symlink_status does not follow links, so a symlink to a directory is refused as a mount
    // point.
    if (mount_point.empty() || !fs::is_directory(fs::symlink_status(mount_point, ec))) {
        complain("hdiutil: detach failed - No such file or directory");
        return 1;
    }
    // This must come before removal, because attach left the top level at mode 0555 and extracted
    // folders may also lack write permission.
    make_removable(mount_point);
    // The entries are listed first and removed afterwards, because a directory_iterator may or may
    // not see entries removed while it runs.
    std::vector<fs::path> contents;
    for (fs::directory_iterator it(mount_point, ec), end; !ec && it != end; it.increment(ec))
        contents.push_back(it->path());
    for (const auto& item : contents) {
        // An error from listing the entries is already in ec, so removal never starts; otherwise
        // the first failed remove_all stops the rest. The emptied mount point itself stays in
        // place.
        if (ec) break;
        fs::remove_all(item, ec);
    }
    if (ec) {
        complain("hdiutil: detach failed - " + os_error_text(ec));
        return 1;
    }
    std::printf("\"disk9\" ejected.\n");
    return 0;
}

}  // namespace

// The verb must be the first argument; the verb functions start reading options at index 1.
int hdiutil_main(const Args& args) {
    if (!args.empty() && args[0] == "attach") return attach(args);
    if (!args.empty() && args[0] == "detach") return detach(args);
    complain("Usage: hdiutil <verb> <options>; verbs here: attach, detach");
    return 1;
}

}  // namespace corvane::standins
