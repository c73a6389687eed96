/*
 * Gives the account paths the app ids derived from the catalog currently watched, recomputing them
 * only when the watch hands out a different loaded suite.
 */
#include "relay/relay_apps.h"

#include <mutex>

namespace corvane::relay {
namespace {

class WatchedAppSource final : public server::AppSource {
public:
    explicit WatchedAppSource(const CatalogWatch& catalog) : catalog_(catalog) {}

    std::shared_ptr<const server::AppIds> app_ids() const override {
        auto suite = catalog_.current();
        // The mutex guards `seen_` and `ids_`, which the const `app_ids` updates.
        std::lock_guard lock(mutex_);
        // Worked out once per catalog load, not per request.
        if (suite != seen_) {
            ids_ = std::make_shared<const server::AppIds>(server::app_ids_of(suite->catalog));
            seen_ = std::move(suite);
        }
        return ids_;
    }

private:
    const CatalogWatch& catalog_;
    mutable std::mutex mutex_;
    mutable std::shared_ptr<const LoadedSuite> seen_;
    mutable std::shared_ptr<const server::AppIds> ids_;
};

}  // namespace

std::unique_ptr<server::AppSource> watched_app_source(const CatalogWatch& catalog) {
    return std::make_unique<WatchedAppSource>(catalog);
}

}  // namespace corvane::relay
