// The launcher's own update: whether a newer launcher release exists (check_suite_update), and
// installing the newest one over the running bundle followed by a restart (install_suite_update).
// Launcher releases are the tags "v<digit>…" of the maker's catalog repository.
#pragma once

#include <optional>
#include <string>

#include "command/app_handle.h"
#include "command/command.h"
#include "github/release.h"
#include "install/component_installer.h"
#include "platform/http_client.h"
#include "records/catalog_records.h"
#include "support/error.h"
#include "support/json_record.h"

namespace corvane {

// The repository the launcher's releases are published in.
inline constexpr std::string_view kLauncherRepo = "Corvane/corvane";

// The answer of check_suite_update when a newer release exists.
struct SuiteUpdate {
    std::string version;               // the release's tag, cleaned ("0.21.0" for "v0.21.0")
    std::optional<std::string> notes;  // the release's notes
    bool operator==(const SuiteUpdate&) const = default;
};

// A tag of at least two characters: a lower-case "v" and an ASCII digit, then anything.
bool is_launcher_tag(std::string_view tag);

// The first launcher release among the repository's 100 newest non-draft releases; fails with
// "No launcher release published yet" when none is, or with the lookup's own failure.
[[nodiscard]] Result<Release> latest_launcher_release(HttpClient& client, const std::optional<std::string>& token);

// The component the launcher installs itself as: the ".dmg" of a release, holding "Corvane.app".
Component launcher_component();

// The newer release's version and notes, or none when the newest launcher release is not newer
// than this program.
[[nodiscard]] Result<std::optional<SuiteUpdate>> check_suite_update();

// Downloads the newest launcher release into a new temporary folder (kept afterwards), installs
// its disk image over the running bundle and asks `app` to restart. Returns only when the
// restart came back (a test's) or with the failure of a step before it.
[[nodiscard]] Status install_suite_update(AppHandle& app, const InstallTools& tools);

CommandAnswer check_suite_update(const CommandCall& call);
CommandAnswer install_suite_update(const CommandCall& call);

}  // namespace corvane

namespace corvane::record {

template <>
struct Description<SuiteUpdate> {
    static constexpr std::string_view name = "SuiteUpdate";
    static constexpr auto fields =
        std::make_tuple(field<&SuiteUpdate::version>("version", kRequired), field<&SuiteUpdate::notes>("notes"));
};

}  // namespace corvane::record
