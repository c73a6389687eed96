// Whether a catalog entry is installed on this computer, by the launcher or without it, and in
// which version. Child processes (plutil, pkgutil) go through the runner passed in.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "install/installed.h"
#include "platform/process.h"
#include "records/catalog_records.h"

namespace corvane {

struct Detection {
    bool installed = false;
    std::optional<std::string> version;  // "unknown" when a found copy's version can't be read
    bool managed = false;                // found in the installed registry
    bool needs_reinstall = false;        // its record says an install could not finish
    bool operator==(const Detection&) const = default;
};

// The first finding decides: the installed registry (`registry`, as read by the caller); an
// "installer" component's application bundle (its version from Info.plist); the detection paths,
// or without them the install folder of a "files" component; the installer-package receipt.
Detection detect_installed(const AppEntry& entry, const Installed& registry, CommandRunner& runner);

// The version of the bundle's CFBundleShortVersionString ("unknown" when plutil prints nothing),
// or none when plutil cannot be started.
std::optional<std::string> bundle_version(const std::filesystem::path& bundle, CommandRunner& runner);

// The version of the installer-package receipt named by the entry's detect.macPkgId, as
// "/usr/sbin/pkgutil --pkg-info" tells it; none without an id, a receipt or a version line.
std::optional<std::string> package_receipt_version(const AppEntry& entry, CommandRunner& runner);

}  // namespace corvane
