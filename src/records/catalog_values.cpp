#include "records/catalog_values.h"

#include <algorithm>
#include <cstdio>
#include <ranges>

#include "support/ascii.h"

namespace corvane {

namespace {

bool is_control_byte(unsigned char c) { return c < 0x20 || c == 0x7F; }

// C0 controls and DEL as bytes, and the C1 controls U+0080 to U+009F as UTF-8.
bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (is_control_byte(c)) return true;
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
            static_cast<unsigned char>(text[i + 1]) >= 0x80)
            return true;
    }
    return false;
}

bool has_parent_piece(std::string_view path) {
    return std::ranges::any_of(path | std::views::split('/'),
                               [](auto piece) { return std::string_view(piece.begin(), piece.end()) == ".."; });
}

bool is_one_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           !has_control_character(name);
}

bool is_bundle_name(std::string_view name) {
    if (!is_one_name(name) || name.size() <= 4) return false;
    return equals_ignoring_ascii_case(name.substr(name.size() - 4), ".app");
}

bool is_safe_launch_path(std::string_view path) { return !has_control_character(path) && !has_parent_piece(path); }

[[nodiscard]] Status check_detect(const Detect& detect) {
    for (const std::string& path : detect.paths)
        // "<location key>/<relative path>": the key is looked up in a fixed table, the rest
        // stays below the folder it names.
        if (!is_safe_relative_path(path)) return fail(unsafe_catalog_value("detection path", path));
    return {};
}

[[nodiscard]] Status check_component(const Component& component) {
    // The id follows a prefix in the work folders' names ("unpacked-<id>"): only a "/" or a
    // control character could take it elsewhere.
    if (component.id.find('/') != std::string::npos || has_control_character(component.id))
        return fail(unsafe_catalog_value("component id", component.id));
    if (component.app_name && !is_bundle_name(*component.app_name))
        return fail(unsafe_catalog_value("app name", *component.app_name));
    for (const MapRule& rule : component.map) {
        if (!is_safe_relative_path(rule.from)) return fail(unsafe_catalog_value("source folder", rule.from));
        if (rule.subdir && !is_safe_relative_path(*rule.subdir))
            return fail(unsafe_catalog_value("install folder", *rule.subdir));
    }
    for (const std::string& path : launch_paths_here(component))
        if (!is_safe_launch_path(path)) return fail(unsafe_catalog_value("launch path", path));
    if (component.detect) return check_detect(*component.detect);
    return {};
}

}  // namespace

bool is_safe_relative_path(std::string_view path) {
    return !path.starts_with('/') && !has_control_character(path) && !has_parent_piece(path);
}

Error unsafe_catalog_value(std::string_view what, std::string_view value) {
    std::string shown;
    for (char c : value) {
        if (!is_control_byte(static_cast<unsigned char>(c))) {
            shown += c;
            continue;
        }
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(static_cast<unsigned char>(c)));
        shown += escape;
    }
    return Error("Unsafe " + std::string(what) + " \"" + shown + "\" in the catalog");
}

Status check_catalog_values(const AppEntry& entry) {
    for (const Component& component : entry.components)
        if (auto checked = check_component(component); !checked) return checked;
    if (entry.detect) return check_detect(*entry.detect);
    return {};
}

}  // namespace corvane
