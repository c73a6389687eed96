// ditto SOURCE... DESTINATION
// A folder source is merged into the destination folder; a file source becomes the destination
// file, or goes into the destination when that is a folder (or when there are several sources).
// Missing parent folders of the destination are created.
#include <system_error>

#include "copy_item.h"
#include "standin.h"
#include "support/os_error.h"

namespace corvane::standins {

namespace fs = std::filesystem;

int ditto_main(const Args& args) {
    for (const auto& arg : args) {
        if (arg.size() > 1 && arg[0] == '-') {
            complain("ditto: unsupported option " + arg);
            complain("usage: ditto src [ ... src ] dst");
            return 1;
        }
    }
    if (args.size() < 2) {
        complain("usage: ditto src [ ... src ] dst");
        return 1;
    }
    const fs::path destination = args.back();
    const bool several = args.size() > 2;
    std::error_code ec;
    if (destination.has_parent_path()) fs::create_directories(destination.parent_path(), ec);
    if (ec) {
        complain("ditto: " + destination.parent_path().string() + ": " + os_error_text(ec));
        return 1;
    }
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        const fs::path source = args[i];
        const bool source_is_folder = fs::is_directory(fs::symlink_status(source, ec));
        fs::path target = destination;
        if (!source_is_folder && (several || fs::is_directory(destination, ec))) target /= source.filename();
        if (several && source_is_folder) fs::create_directories(destination, ec);
        if (auto copied = copy_item(source, target); !copied) {
            complain("ditto: " + error_text(copied.error()));
            return 1;
        }
    }
    return 0;
}

}  // namespace corvane::standins
