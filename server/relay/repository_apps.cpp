/*
 * Builds, from the catalog, a case-insensitive map from each repository to the apps whose releases
 * live there, and answers which app owns a given release tag. The constructor lowers every
 * repository name, keeps the first spelling it meets, reserves the catalog repository even with no
 * app in it, and adds one claim for each app or component repository with its tag prefix. owner_of
 * gives launcher tags in the catalog repository to anyone before any claim is consulted, then
 * picks the longest matching prefix, falling back to a lone unprefixed app.
 */
#include "relay/repository_apps.h"

#include <optional>

#include "support/ascii.h"

namespace corvane::relay {

bool tag_has_prefix(std::string_view tag, std::string_view prefix) {
    // The `<=` demands at least one character after the prefix: with prefix "v", "v" is refused,
    // "v1.2" passes and "v1-beta" fails at the '-'.
    if (tag.size() <= prefix.size() || !tag.starts_with(prefix)) return false;
    for (char c : tag.substr(prefix.size()))
        if (!(c >= '0' && c <= '9') && c != '.') return false;
    return true;
}

RepositoryApps::RepositoryApps(const Catalog& catalog, std::string_view catalog_repository,
                               const std::set<std::string>& document_repositories)
    : catalog_repository_(to_lower_ascii(catalog_repository)) {
    auto note = [this](std::string_view repository) {
        std::string key = to_lower_ascii(repository);
        // try_emplace keeps the first spelling met, and the catalog repository is noted first, so
        // its spelling wins for its key.
        spellings_.try_emplace(key, repository);
        return key;
    };
    documents_.insert(note(catalog_repository));
    for (const auto& repository : document_repositories) documents_.insert(note(repository));
    claims_[catalog_repository_];  // its launcher releases are served even when no app lives there
    for (const auto& entry : catalog.apps) {
        app_ids_.insert(entry.id);
        if (entry.repo) claims_[note(*entry.repo)].push_back({entry.id, entry.former_ids, entry.tag_prefix});
        for (const auto& component : entry.components) {
            if (!component.repo) continue;
            // A component's own repository follows the component's tag rule, else the entry's.
            auto prefix = component.tag_prefix ? component.tag_prefix : entry.tag_prefix;
            claims_[note(*component.repo)].push_back({entry.id, entry.former_ids, prefix});
        }
    }
}

std::string RepositoryApps::spelling(std::string_view repository) const {
    auto found = spellings_.find(to_lower_ascii(repository));
    return found == spellings_.end() ? std::string(repository) : found->second;
}

bool RepositoryApps::has_releases(std::string_view repository) const {
    return claims_.contains(to_lower_ascii(repository));
}

bool RepositoryApps::has_documents(std::string_view repository) const {
    return documents_.contains(to_lower_ascii(repository));
}

ReleaseOwner RepositoryApps::owner_of(std::string_view repository, std::string_view tag) const {
    const std::string key = to_lower_ascii(repository);
    // For example, tag "v2" in the catalog repository is anyone's even when an app there claims
    // prefix "v".
    if (key == catalog_repository_ && tag.size() >= 2 && tag[0] == 'v' && tag[1] >= '0' && tag[1] <= '9')
        return {ReleaseOwner::anyone, "", {}};
    auto found = claims_.find(key);
    // A default ReleaseOwner is unclaimed with no app id.
    if (found == claims_.end()) return {};

    // The longest matching tag prefix wins ("fx-v" over "v"); an app without a prefix takes the
    // repository's other releases only when it is the only such app there.
    const Claim* best = nullptr;
    const Claim* unprefixed = nullptr;
    std::set<std::string> unprefixed_apps;
    for (const auto& claim : found->second) {
        if (claim.tag_prefix) {
            // The strict `>` keeps the earlier claim when two matching prefixes are equally long.
            if (tag_has_prefix(tag, *claim.tag_prefix) && (!best || claim.tag_prefix->size() > best->tag_prefix->size()))
                best = &claim;
        } else {
            unprefixed = &claim;
            unprefixed_apps.insert(claim.app_id);
        }
    }
    // The set counts app ids, not claims, so one app claiming the repository through its entry and
    // a component still counts once; two different unprefixed apps leave the release unclaimed.
    if (!best && unprefixed_apps.size() == 1) best = unprefixed;
    if (!best) return {};
    return {ReleaseOwner::app, best->app_id, best->former_ids};
}

}  // namespace corvane::relay
