// The catalog document and its records. Every record reads from a JSON object or from an array
// of its values in declaration order, and writes its members in declaration order.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/json_record.h"

namespace corvane {

using PlatformMap = std::map<std::string, std::string>;

// The suite's name and publisher, both optional.
struct SuiteInfo {
    std::optional<std::string> name;
    std::optional<std::string> publisher;
    bool operator==(const SuiteInfo&) const = default;
};

// A stage's id and label, both marked kRequired in its description.
struct Stage {
    std::string id;
    std::string label;
    bool operator==(const Stage&) const = default;
};

// A from/to pair with an optional subfolder, written under the keys from, to and subdir. map_rule
// builds one from string views.
struct MapRule {
    std::string from;
    std::string to;  // install-location key
    std::optional<std::string> subdir;
    bool operator==(const MapRule&) const = default;
};

// Paths plus an optional package id and Windows name, stored under the camel-case keys macPkgId
// and windowsName.
struct Detect {
    std::vector<std::string> paths;  // "<install-location key>/<relative path>"
    std::optional<std::string> mac_pkg_id;
    std::optional<std::string> windows_name;
    bool operator==(const Detect&) const = default;
};

struct Link {
    std::string label;
    std::string url;
    bool operator==(const Link&) const = default;
};

// assets, silent_args and download are PlatformMaps, which map text keys to text. launch maps a
// key to a list of paths in catalog order.
struct Component {
    std::string id;
    std::string label;
    std::string type;  // "files" or "installer"
    PlatformMap assets;
    std::optional<std::string> app_name;
    PlatformMap silent_args;
    // launch_paths_here looks up this build's product::kPlatform here and yields an empty list
    // when the key is missing.
    std::map<std::string, std::vector<std::string>> launch;
    std::vector<MapRule> map;
    PlatformMap download;
    std::optional<std::string> tag_prefix;
    std::optional<std::string> repo;
    std::optional<Detect> detect;
    bool operator==(const Component&) const = default;
};

// An empty platforms list counts as running anywhere, which runs_here checks. requires_ carries a
// trailing underscore because requires is a C++20 keyword; its key is "requires".
struct AppEntry {
    std::string id;
    std::vector<std::string> former_ids;
    std::string name;
    std::string author;
    std::string stage;
    std::optional<std::string> status;
    std::optional<std::string> note;
    std::string tagline;
    std::optional<std::string> accent;
    std::vector<std::string> platforms;
    std::string kind;  // "web" or "installable"
    std::optional<std::string> url;
    std::optional<std::string> repo;
    std::vector<std::string> requires_;
    std::vector<Component> components;
    std::optional<std::string> tag_prefix;
    std::optional<std::int32_t> order;
    std::optional<Detect> detect;
    std::vector<Link> links;
    std::optional<std::string> monogram;
    bool operator==(const AppEntry&) const = default;
};

// The whole document. Every record defaults ==, so two catalogs compare equal only when all nested
// stages, entries, components, rules and links are equal member by member.
struct Catalog {
    std::uint32_t schema = 0;
    SuiteInfo suite;
    std::vector<Stage> stages;
    std::vector<std::string> includes;
    std::vector<AppEntry> apps;
    bool operator==(const Catalog&) const = default;
};

// Reads a catalog document; the error names the line and column where reading failed.
[[nodiscard]] Result<Catalog> parse_catalog(std::string_view text);

// The two layouts a catalog is written in: compact (the load_catalog answer) and pretty (the
// saved copy).
std::string write_catalog_compact(const Catalog& catalog);
std::string write_catalog_pretty(const Catalog& catalog);

// True when the entry names no platforms or names this build's: the tool runs on this computer.
bool runs_here(const AppEntry& entry);

// The component's launch paths for this build's platform, in catalog order; none when it has none.
const std::vector<std::string>& launch_paths_here(const Component& component);

MapRule map_rule(std::string_view from, std::string_view to, std::optional<std::string> subdir = std::nullopt);

}  // namespace corvane

namespace corvane::record {

// Each Description specialisation gives the record's name and pairs each member pointer with its
// JSON key, listed in the struct's declaration order.
template <>
struct Description<SuiteInfo> {
    static constexpr std::string_view name = "SuiteInfo";
    // Neither field carries a flag.
    static constexpr auto fields = std::make_tuple(field<&SuiteInfo::name>("name"),
                                                   field<&SuiteInfo::publisher>("publisher"));
};

template <>
struct Description<Stage> {
    static constexpr std::string_view name = "Stage";
    static constexpr auto fields =
        std::make_tuple(field<&Stage::id>("id", kRequired), field<&Stage::label>("label", kRequired));
};

template <>
struct Description<MapRule> {
    static constexpr std::string_view name = "MapRule";
    static constexpr auto fields = std::make_tuple(field<&MapRule::from>("from", kRequired),
                                                   field<&MapRule::to>("to", kRequired),
                                                   field<&MapRule::subdir>("subdir"));
};

template <>
struct Description<Detect> {
    static constexpr std::string_view name = "Detect";
    // Only paths keeps its member name as its key; the other two keys are camel case.
    static constexpr auto fields = std::make_tuple(field<&Detect::paths>("paths"),
                                                   field<&Detect::mac_pkg_id>("macPkgId"),
                                                   field<&Detect::windows_name>("windowsName"));
};

template <>
struct Description<Link> {
    static constexpr std::string_view name = "Link";
    static constexpr auto fields =
        std::make_tuple(field<&Link::label>("label", kRequired), field<&Link::url>("url", kRequired));
};

template <>
struct Description<Component> {
    static constexpr std::string_view name = "Component";
    // tagPrefix, repo and detect are marked kOmitAbsent here. The same three members of AppEntry
    // carry no such flag; there only monogram has it.
    static constexpr auto fields = std::make_tuple(
        field<&Component::id>("id", kRequired), field<&Component::label>("label", kRequired),
        field<&Component::type>("type", kRequired), field<&Component::assets>("assets", kRequired),
        field<&Component::app_name>("appName"), field<&Component::silent_args>("silentArgs"),
        field<&Component::launch>("launch"), field<&Component::map>("map"),
        field<&Component::download>("download"), field<&Component::tag_prefix>("tagPrefix", kOmitAbsent),
        field<&Component::repo>("repo", kOmitAbsent), field<&Component::detect>("detect", kOmitAbsent));
};

template <>
struct Description<AppEntry> {
    static constexpr std::string_view name = "AppEntry";
    // id, name, stage and kind are marked kRequired. The member former_ids is keyed "formerIds"
    // and requires_ is keyed "requires".
    static constexpr auto fields = std::make_tuple(
        field<&AppEntry::id>("id", kRequired), field<&AppEntry::former_ids>("formerIds"),
        field<&AppEntry::name>("name", kRequired), field<&AppEntry::author>("author"),
        field<&AppEntry::stage>("stage", kRequired), field<&AppEntry::status>("status"),
        field<&AppEntry::note>("note"), field<&AppEntry::tagline>("tagline"), field<&AppEntry::accent>("accent"),
        field<&AppEntry::platforms>("platforms"), field<&AppEntry::kind>("kind", kRequired),
        field<&AppEntry::url>("url"), field<&AppEntry::repo>("repo"), field<&AppEntry::requires_>("requires"),
        field<&AppEntry::components>("components"), field<&AppEntry::tag_prefix>("tagPrefix"),
        field<&AppEntry::order>("order"), field<&AppEntry::detect>("detect"), field<&AppEntry::links>("links"),
        field<&AppEntry::monogram>("monogram", kOmitAbsent));
};

template <>
struct Description<Catalog> {
    static constexpr std::string_view name = "Catalog";
    // Only schema is marked kRequired; suite, stages, includes and apps carry no flag.
    static constexpr auto fields = std::make_tuple(
        field<&Catalog::schema>("schema", kRequired), field<&Catalog::suite>("suite"),
        field<&Catalog::stages>("stages"), field<&Catalog::includes>("includes"), field<&Catalog::apps>("apps"));
};

}  // namespace corvane::record
