// Where application bundles are installed: the brand folder "/Applications/Corvane", except
// the launcher's own bundle, which goes straight into "/Applications".
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "records/catalog_records.h"

namespace corvane {

// The folder for a bundle of this file name: "/Applications" for exactly "Corvane.app"
// (case-sensitive), "/Applications/Corvane" for any other name. Mapped below the system root.
std::filesystem::path app_install_folder(std::string_view app_name);

// The installed bundle named by the component's `appName`: in its install folder, else directly
// in "/Applications"; the first of the two that exists (links followed, file or folder). None
// when the component names no bundle or neither exists.
std::optional<std::filesystem::path> find_installed_app(const Component& component);

}  // namespace corvane
