#include "install/save_installed.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>

#include "catalog/local_file.h"
#include "support/file_lock.h"
#include "support/os_error.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// The registry as the file holds it, and whether a file is there that does not read as one.
struct ReadRegistry {
    Installed registry;
    bool damaged = false;
};

ReadRegistry read_for_change(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(file, ec))) return {};
    auto text = read_text_file(file);
    if (!text) return {.registry = {}, .damaged = true};
    auto registry = record::read_text<Installed>(*text);
    if (!registry) return {.registry = {}, .damaged = true};
    return {.registry = std::move(*registry), .damaged = false};
}

// A registry that does not read still holds the user's records: the next write would replace
// it, so it is kept beside it first, as "installed.json.damaged-<seconds>". A hard link keeps
// installed.json itself in place until the rename replaces it.
[[nodiscard]] Status keep_damaged(const fs::path& file) {
    const std::string stem = file.native() + ".damaged-" + std::to_string(unix_now());
    for (int attempt = 0;; ++attempt) {
        const std::string name = attempt == 0 ? stem : stem + "-" + std::to_string(attempt);
        if (::link(file.c_str(), name.c_str()) == 0) return {};
        if (errno != EEXIST || attempt == 100)
            return fail(Error::with_cause("Couldn't keep the unreadable installed.json", os_error_text(errno)));
    }
}

}  // namespace

Status save_installed(const Installed& registry) { return write_local_file(kInstalledStem, registry); }

Status update_installed(const std::function<void(Installed&)>& change) {
    std::lock_guard lock(installed_registry_lock());
    auto folder = app_data_folder();
    if (!folder) return fail(std::move(folder.error()));
    // Other processes (corvane-invoke beside the window) change the registry too.
    auto turn = FileLock::acquire(*folder / (std::string(kInstalledStem) + ".lock"));
    if (!turn) return fail(std::move(turn.error()));

    const fs::path file = json_file_path(*folder, kInstalledStem);
    ReadRegistry read = read_for_change(file);
    if (read.damaged)
        if (auto kept = keep_damaged(file); !kept) return kept;
    change(read.registry);
    return save_installed(read.registry);
}

std::uint64_t unix_now() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace corvane
