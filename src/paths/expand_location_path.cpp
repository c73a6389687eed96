/*
 * Splits a detection path at its first "/" into an install-location key and the rest, resolves the
 * key and appends the rest's non-empty pieces to each folder it yields.
 */
#include "paths/expand_location_path.h"

#include <ranges>
#include <string>

#include "paths/install_location.h"

namespace corvane {

std::vector<std::filesystem::path> expand_location_path(std::string_view text) {
    const std::size_t slash = text.find('/');
    const std::string_view key = text.substr(0, slash);
    const std::string_view rest = slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);

    auto folders = resolve_location(key);
    // The resolve error is dropped here; the caller only sees an empty list.
    if (!folders) return {};
    for (auto& folder : *folders) {
        for (auto piece : rest | std::views::split('/')) {
            if (!piece.empty()) folder /= std::string_view(piece.begin(), piece.end());
        }
    }
    return std::move(*folders);
}

}  // namespace corvane
