#include "install/installed_summary.h"

#include "catalog/app_data_folder.h"
#include "support/json_file.h"

namespace corvane {
namespace {

// Skipped by the parser itself: the lists are never built, not even for a moment.
constexpr std::string_view kFilesLists[] = {"apps", "*", "components", "*", "files"};

}  // namespace

InstalledSummary::InstalledSummary(ReadFile read_file) : read_file_(std::move(read_file)) {}

std::shared_ptr<const Installed> InstalledSummary::current() {
    auto folder = app_data_folder();
    if (!folder) return std::make_shared<const Installed>();
    const std::filesystem::path file = json_file_path(*folder, kInstalledStem);
    // Looked up before waiting, so the answer is never older than the file at the time of the
    // call: a read that another check makes meanwhile serves this one only if it read this file.
    const std::optional<FileIdentity> now = file_identity(file);

    std::lock_guard lock(mutex_);
    if (held_ && now && held_->file == file && held_->identity == *now) return held_->registry;
    held_.reset();
    auto read = read_file_(file);
    // Nothing is kept of a file that cannot be read: a permission that comes back leaves the
    // identity as it was.
    if (!read) return std::make_shared<const Installed>();
    auto registry = record::read_text<Installed>(read->text, kFilesLists);
    held_ = Held{file, read->identity,
                 std::make_shared<const Installed>(registry ? std::move(*registry) : Installed{})};
    return held_->registry;
}

}  // namespace corvane
