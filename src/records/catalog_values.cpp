/*
 * Validates the values of one catalog entry that become paths. check_catalog_values walks each
 * component through check_component, which applies the string tests defined here and stops at the
 * first value that fails. Every failure is built by unsafe_catalog_value, so the message names the
 * kind of value and shows it with its control bytes escaped.
 */
#include "records/catalog_values.h"

#include <algorithm>
#include <cstdio>
#include <ranges>

#include "support/ascii.h"

namespace corvane {

namespace {

// C0 controls are 0x00 to 0x1F and DEL is 0x7F. Bytes from 0x80 up are left to the UTF-8 test in
// has_control_character.
bool is_control_byte(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Splits at every "/". So "a/../b" has the piece ".." and fails, while "a/..b" and "/x" (an empty
// first piece) do not.
bool has_parent_piece(std::string_view path) {
    return std::ranges::any_of(path | std::views::split('/'),
                               [](auto piece) { return std::string_view(piece.begin(), piece.end()) == ".."; });
}

bool is_one_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           !has_control_character(name);
}

// Needs more than the four bytes of the suffix and compares the suffix ignoring ASCII case.
// "Tool.APP" passes; ".app" alone and "Tool.app/x" do not.
bool is_bundle_name(std::string_view name) {
    if (!is_one_name(name) || name.size() <= 4) return false;
    return equals_ignoring_ascii_case(name.substr(name.size() - 4), ".app");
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
        if (rule.subdir && !is_safe_subfolder(*rule.subdir))
            return fail(unsafe_catalog_value("install folder", *rule.subdir));
    }
    // A launch path is absolute and opening it is the point; only a control character makes it
    // name something else than it shows.
    for (const std::string& path : launch_paths_here(component))
        if (has_control_character(path)) return fail(unsafe_catalog_value("launch path", path));
    return {};
}

}  // namespace

bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (is_control_byte(c)) return true;
        // A C1 control is U+0080 to U+009F, written in UTF-8 as 0xC2 followed by 0x80 to 0x9F. A
        // 0xC2 as the last byte is not counted.
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
            static_cast<unsigned char>(text[i + 1]) >= 0x80)
            return true;
    }
    return false;
}

bool is_safe_subfolder(std::string_view subdir) { return !has_control_character(subdir) && !has_parent_piece(subdir); }

bool is_safe_relative_path(std::string_view path) { return !path.starts_with('/') && is_safe_subfolder(path); }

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

// Components are checked in catalog order, so the error names the first bad value of the first
// component that has one.
Status check_catalog_values(const AppEntry& entry) {
    for (const Component& component : entry.components)
        if (auto checked = check_component(component); !checked) return checked;
    return {};
}

}  // namespace corvane
