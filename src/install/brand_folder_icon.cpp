/*
 * Puts the launcher bundle's icon on the brand folder with a JavaScript-for-Automation AppKit
 * script run through osascript. The main function checks the folder, its lack of a custom icon and
 * the executable's bundle before building the script, and ignores how the script ends.
 */
#include "install/brand_folder_icon.h"

#include <string>
#include <system_error>

#include "install/lower_extension.h"
#include "platform/system_root.h"
#include "support/json_write.h"
#include "support/unicode.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// Finder marks a folder with a custom icon by this file inside it.
constexpr std::string_view kCustomIconMarker = "Icon\r";

bool has_custom_icon(const fs::path& folder) {
    std::error_code ec;
    // symlink_status does not follow a link, so a link standing in the marker's place counts as a
    // custom icon. An error while checking counts as no icon.
    const auto status = fs::symlink_status(folder / kCustomIconMarker, ec);
    return !ec && status.type() != fs::file_type::not_found;
}

std::optional<fs::path> bundle_of(const fs::path& executable) {
    fs::path bundle = executable;
    // Three parent steps lead from ".../X.app/Contents/MacOS/x" to "X.app". Reaching the root
    // earlier, as with "/x", gives none.
    for (int up = 0; up < 3; ++up) {
        if (!bundle.has_relative_path()) return std::nullopt;
        bundle = bundle.parent_path();
    }
    if (bundle.empty() || lower_extension(bundle) != "app") return std::nullopt;
    return bundle;
}

std::string json_string(const fs::path& path) {
    json::Writer writer(false);
    // The path is made valid UTF-8 and written as a JSON string, so it stands in the script as a
    // well-formed string literal.
    writer.string(to_valid_utf8(path.native()));
    return writer.take();
}

}  // namespace

void give_brand_folder_icon(const fs::path& app_folder, const std::optional<fs::path>& executable,
                            CommandRunner& runner) {
    std::error_code ec;
    // The brand folder is compared after mapping below the system root, so any other folder passed
    // in is left untouched.
    if (app_folder != system_path("/Applications/Corvane") || !fs::is_directory(app_folder, ec)) return;
    if (has_custom_icon(app_folder) || !executable) return;
    const auto bundle = bundle_of(*executable);
    if (!bundle) return;
    const std::string script = "ObjC.import('AppKit'); var ws = $.NSWorkspace.sharedWorkspace; ws.setIconForFileOptions(ws.iconForFile(" +
                               json_string(*bundle) + "), " + json_string(app_folder) + ", 0)";
    // The icon is decoration: a folder without it works the same.
    (void)runner.run({.program = "/usr/bin/osascript", .args = {"-l", "JavaScript", "-e", script}});
}

}  // namespace corvane
