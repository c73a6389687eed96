// The installed registry without the components' `files` lists, kept for the status checks of
// one dispatcher. A refresh checks every entry at once, and with a pack of ten thousand files
// installed the lists make most of a registry of over a megabyte: each check reading and parsing
// it anew cost twelve times the refresh's time. The checks need only the ids, versions and app
// paths, and those change only when the file does.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "install/installed.h"
#include "support/file_identity.h"

namespace corvane {

class InstalledSummary {
public:
    using ReadFile = std::function<Result<IdentifiedText>(const std::filesystem::path&)>;

    // `read_file` reads installed.json; tests pass one that counts its calls.
    explicit InstalledSummary(ReadFile read_file = read_identified_text_file);
    InstalledSummary(const InstalledSummary&) = delete;
    InstalledSummary& operator=(const InstalledSummary&) = delete;

    // The registry as installed.json holds it at the time of the call, or as a write after it
    // left it. Every call looks the file up anew and reads it again when it is another file than
    // the one last read (a write renames a new one into place) or has changed in size,
    // modification time or change time. Calls that find the summary stale at once wait for one read. Never
    // fails: no data folder, no file, or a file that does not read as a whole gives an empty
    // registry, as read_installed does.
    std::shared_ptr<const Installed> current();

private:
    struct Held {
        std::filesystem::path file;
        FileIdentity identity;
        std::shared_ptr<const Installed> registry;
    };

    const ReadFile read_file_;
    // Held through a read, so checks that arrive meanwhile wait for its result instead of
    // reading the same file beside it.
    std::mutex mutex_;
    std::optional<Held> held_;
};

}  // namespace corvane
