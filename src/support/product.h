// The program's fixed identity.
#pragma once

#include <string_view>

namespace corvane::product {

inline constexpr std::string_view kName = "Corvane";
inline constexpr std::string_view kIdentifier = "com.corvane.launcher";

// The running program's version, "0.20.3", and its user agent "Corvane/0.20.3" (NUL-terminated).
// Defined in a source of their own, so that a build of the same program under another version
// (the demo's newer launcher) differs in that one object.
std::string_view version();
std::string_view user_agent();
// The platform key of this build: catalog maps are looked up by it.
inline constexpr std::string_view kPlatform = "mac";
// The launcher's own application bundle, which installs straight into "/Applications".
inline constexpr std::string_view kAppBundle = "Corvane.app";

// The maker's account server, host only; a build may name another (CORVANE_DEFAULT_ACCOUNT_URL).
inline constexpr std::string_view kDefaultAccountUrl = CORVANE_DEFAULT_ACCOUNT_URL;

// The catalog read when the settings name none: the suite's catalog repository on GitHub.
inline constexpr std::string_view kDefaultCatalogUrl =
    "https://raw.githubusercontent.com/Corvane/corvane/main/catalog/catalog.json";

}  // namespace corvane::product
