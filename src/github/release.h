// A repository release as the release interface lists it, and its downloadable files. Both are
// only ever read: unknown keys are skipped, a repeated key fails the record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/json_record.h"

namespace corvane {

struct Asset {
    std::string name{};                  // the file name
    std::string browser_download_url{};  // the public download address
    std::string url{};                   // the asset's address on the REST interface
    std::uint64_t size = 0;              // bytes
    std::optional<std::string> digest{};  // "sha256:<hex>" of the file's bytes, when published
    bool operator==(const Asset&) const = default;
};

struct Release {
    std::string tag_name{};
    bool draft = false;
    std::optional<std::string> name{};
    std::optional<std::string> body{};          // the release notes
    std::optional<std::string> published_at{};  // the service's text, unchanged
    std::vector<Asset> assets{};
    bool operator==(const Release&) const = default;
};

// The release that counts as an entry's latest, with its version text (see clean_version).
struct LatestRelease {
    Release release{};
    std::string version{};
};

}  // namespace corvane

namespace corvane::record {

template <>
struct Description<Asset> {
    static constexpr std::string_view name = "Asset";
    static constexpr auto fields = std::make_tuple(
        field<&Asset::name>("name", kRequired), field<&Asset::browser_download_url>("browser_download_url", kRequired),
        field<&Asset::url>("url", kRequired), field<&Asset::size>("size"), field<&Asset::digest>("digest"));
};

template <>
struct Description<Release> {
    static constexpr std::string_view name = "Release";
    static constexpr auto fields = std::make_tuple(
        field<&Release::tag_name>("tag_name", kRequired), field<&Release::draft>("draft"),
        field<&Release::name>("name"), field<&Release::body>("body"), field<&Release::published_at>("published_at"),
        field<&Release::assets>("assets"));
};

}  // namespace corvane::record
