/*
 * Turns release listings of the pack repository into catalog entries. Each tag is matched whole
 * against the pack pattern; only the first listed release of each kind and slug counts, giving the
 * entry its name (the slug when the release name is blank) and its tagline from the notes. Entries
 * are then ordered by the full lower-case form of their names, keeping list order among equal
 * names.
 */
#include "catalog/discover_packs.h"

#include <algorithm>
#include <set>

#include <re2/re2.h>

#include "github/release_lookup.h"
#include "support/unicode.h"

namespace corvane {
namespace {

// The whole tag: kind, slug and a three-part version.
constexpr std::string_view kPackTagPattern = R"(^(lut|fusion)-([a-z0-9-]+?)-v(\d+\.\d+\.\d+)$)";

// Compiled once on first use; discover_packs checks that it compiled before any matching.
const RE2& pack_tag_pattern() {
    static const RE2 pattern(kPackTagPattern);
    return pattern;
}

std::string pack_name(const Release& release, const std::string& slug) {
    if (release.name && !trim_white_space(*release.name).empty()) return *release.name;
    return slug;
}

// The first line with something besides white space, without its leading "#" and " "
// characters; the rest of the line is kept as it is.
std::string pack_tagline(const std::optional<std::string>& body) {
    // A release without notes has an empty tagline.
    if (!body) return "";
    std::string_view rest = *body;
    for (;;) {
        const auto feed = rest.find('\n');
        std::string_view line = rest.substr(0, feed);
        if (!trim_white_space(line).empty()) {
            // Strips leading "#" and spaces only, so "## Warm looks" gives "Warm looks", a leading
            // tab stays, and a line of just "#" gives an empty tagline.
            line.remove_prefix(std::min(line.find_first_not_of("# "), line.size()));
            return std::string(line);
        }
        // Notes made only of blank lines give an empty tagline.
        if (feed == std::string_view::npos) return "";
        rest.remove_prefix(feed + 1);
    }
}

// LUT packs get one map rule into "Corvane/<name>"; Fusion packs map six folder names, each to its
// Resolve category, under the pack name.
AppEntry pack_entry(const std::string& kind, const std::string& slug, std::string name, std::string tagline) {
    const bool lut = kind == "lut";
    Component component{.id = "pack", .label = lut ? "LUTs" : "Fusion Tools", .type = "files",
                        .assets = {{"any", R"((?i)\.zip$)"}}};
    if (lut) {
        component.map.push_back(map_rule("LUT", "resolve_lut", "Corvane/" + name));
    } else {
        for (auto [from, to] : {std::pair{"Templates", "resolve_templates"}, {"Titles", "resolve_titles"},
                                {"Effects", "resolve_effects"}, {"Transitions", "resolve_transitions"},
                                {"Generators", "resolve_generators"}, {"Macros", "resolve_macros"}})
            component.map.push_back(map_rule(from, to, name));
    }
    // Kind "lut" and slug "warm" give id "pack-lut-warm" and tag prefix "lut-warm-v".
    return AppEntry{.id = "pack-" + kind + "-" + slug,
                    .name = std::move(name),
                    .stage = lut ? "luts" : "fusion",
                    .tagline = std::move(tagline),
                    .accent = lut ? "#C9A227" : "#9B6BF2",
                    .kind = "installable",
                    .repo = std::string(kPackRepository),
                    .requires_ = {"DaVinci Resolve"},
                    .components = {std::move(component)},
                    .tag_prefix = kind + "-" + slug + "-v"};
}

}  // namespace

std::vector<AppEntry> pack_entries(const std::vector<Release>& releases) {
    std::vector<AppEntry> packs;
    std::set<std::string> seen;
    for (const Release& release : releases) {
        std::string kind, slug;
        // Only kind and slug are captured; the version group must match but is dropped. The slug
        // is lazy yet anchored, so "lut-warm-v2-v1.0.0" yields slug "warm-v2".
        if (!RE2::FullMatch(release.tag_name, pack_tag_pattern(), &kind, &slug)) continue;
        // Later releases of a kind and slug already seen are skipped, so the first listed wins.
        if (!seen.insert(kind + "-" + slug).second) continue;
        packs.push_back(pack_entry(kind, slug, pack_name(release, slug), pack_tagline(release.body)));
    }
    std::vector<std::pair<std::string, AppEntry>> keyed;
    keyed.reserve(packs.size());
    // Each lower-case key is computed once, and the stable sort keeps discovery order among equal
    // keys.
    for (AppEntry& pack : packs) keyed.emplace_back(to_lower_full(pack.name), std::move(pack));
    std::ranges::stable_sort(keyed, {}, &std::pair<std::string, AppEntry>::first);
    packs.clear();
    for (auto& [key, pack] : keyed) packs.push_back(std::move(pack));
    return packs;
}

Result<std::vector<AppEntry>> discover_packs(HttpClient& client, const std::optional<std::string>& token) {
    // A pattern that failed to compile is reported before any request goes out.
    if (!pack_tag_pattern().ok()) return fail(Error::with_cause("bad pack tag pattern", pack_tag_pattern().error()));
    auto releases = list_releases(client, kPackRepository, token);
    if (!releases) return fail(std::move(releases.error()));
    return pack_entries(*releases);
}

}  // namespace corvane
