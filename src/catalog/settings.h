// The user's settings, kept in settings.json in the application data folder.
#pragma once

#include <optional>
#include <string>

#include "support/json_record.h"

namespace corvane {

struct Settings {
    std::optional<std::string> catalog_url;
    std::optional<std::string> github_token;  // accepted on reading, used nowhere, never written
    std::optional<std::string> account_url;
    bool operator==(const Settings&) const = default;
};

// The stored settings. Never fails: a missing, unreadable or damaged file reads as no settings.
Settings read_settings();

// Writes settings.json by the common write rule: catalogUrl always, accountUrl when set.
[[nodiscard]] Status save_settings_file(const Settings& settings);

// The account server's address: the trimmed accountUrl setting when it is not empty, else the
// built-in address; without trailing "/".
std::string account_base_url(const Settings& settings);

}  // namespace corvane

namespace corvane::record {

template <>
struct Description<Settings> {
    static constexpr std::string_view name = "Settings";
    static constexpr bool exact_array = true;
    static constexpr auto fields =
        std::make_tuple(field<&Settings::catalog_url>("catalogUrl"),
                        field<&Settings::github_token>("githubToken", kNeverWritten),
                        field<&Settings::account_url>("accountUrl", kOmitAbsent));
};

}  // namespace corvane::record
