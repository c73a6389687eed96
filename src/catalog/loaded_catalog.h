// The answer of load_catalog: the catalog the page shows, where it came from, and what to
// tell the user about it.
#pragma once

#include <optional>
#include <string>

#include "records/catalog_records.h"

namespace corvane {

struct LoadedCatalog {
    Catalog catalog{};
    std::string source{};  // "remote", "cache" or "bundled"
    std::optional<std::string> warning{};
    bool operator==(const LoadedCatalog&) const = default;
};

}  // namespace corvane

namespace corvane::record {

template <>
struct Description<LoadedCatalog> {
    static constexpr std::string_view name = "LoadedCatalog";
    static constexpr auto fields =
        std::make_tuple(field<&LoadedCatalog::catalog>("catalog"), field<&LoadedCatalog::source>("source"),
                        field<&LoadedCatalog::warning>("warning"));
};

}  // namespace corvane::record
