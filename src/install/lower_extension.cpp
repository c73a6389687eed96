/*
 * Finds the last component of the native path string by hand, then returns the text after its
 * final dot, lower-cased, or empty when there is none.
 */
#include "install/lower_extension.h"

#include <string_view>

#include "support/unicode.h"

namespace corvane {

std::string lower_extension(const std::filesystem::path& path) {
    std::string_view name = path.native();
    // The last component, ignoring trailing separators as "folder.app/" names folder.app.
    while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
    if (const auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    if (name == "." || name == "..") return {};
    const auto dot = name.rfind('.');
    // A dot at position 0 is a name like ".zshrc", which has no extension.
    if (dot == std::string_view::npos || dot == 0) return {};
    const auto extension = name.substr(dot + 1);
    if (!is_valid_utf8(extension)) return {};
    return to_lower_full(extension);
}

}  // namespace corvane
