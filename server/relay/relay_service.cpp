/*
 * Builds the running relay from its settings: either a local release folder or the GitHub upstream
 * with an optional credential read from a file, then the response cache and a thread pool, then
 * the catalog watch and the relay that answers through both. The catalog fetches through the
 * relay's own cached path, so the watch and the relay refer to each other. They must be built in
 * the order below, and the first refresh must run only after both exist.
 */
#include "relay/relay_service.h"

#include "relay/github_upstream.h"
#include "relay/release_store.h"

namespace corvane::relay {

// Idle threads end after 30 seconds; at most 1024 run at once.
RelayService::RelayService(std::unique_ptr<Upstream> upstream, const RelaySettings& settings)
    : upstream_(std::move(upstream)),
      cache_(CacheOptions{.ttl = settings.cache_ttl, .max_bytes = settings.cache_bytes}),
      pool_(ThreadPool::Options{.name = "relay", .max_threads = 1024, .keep_alive = std::chrono::seconds(30)}) {}

Result<std::unique_ptr<RelayService>> RelayService::start(const RelaySettings& settings, Log log) {
    CatalogSpec spec;
    if (settings.catalog) {
        auto parsed = parse_catalog_spec(*settings.catalog);
        if (!parsed) return fail(std::move(parsed.error()));
        spec = std::move(*parsed);
    }
    // Only a catalog read from a file makes a failed first load fatal.
    const bool catalog_on_disk = spec.file.has_value();

    std::unique_ptr<Upstream> upstream;
    if (settings.release_store) {
        std::error_code error;
        if (!std::filesystem::is_directory(*settings.release_store, error))
            return fail("The release store " + *settings.release_store + " is not a folder");
        upstream = std::make_unique<ReleaseStore>(*settings.release_store);
    } else {
        GitHubOptions options{.base = settings.upstream};
        if (settings.upstream_token_file) {
            auto token = read_token_file(*settings.upstream_token_file);
            if (!token) return fail(std::move(token.error()));
            options.token = std::move(*token);
        }
        upstream = std::make_unique<GitHubUpstream>(std::move(options));
    }

    // Built with new because the constructor is private. The object stays where it is on the heap
    // when the pointer is returned, so `self` and the reference the catalog's lambda keeps stay
    // valid.
    std::unique_ptr<RelayService> service(new RelayService(std::move(upstream), settings));
    RelayService& self = *service;
    // The catalog is read through the cache like any launcher's request: its refreshes cost
    // nothing while the answers are fresh.
    self.catalog_ = std::make_unique<CatalogWatch>(
        std::move(spec), [&self](const UpstreamRequest& request) { return self.relay_->fetch_cached(request); }, log);
    // The relay needs the catalog, and the catalog's fetch reaches relay_ only when it is called.
    // Building the catalog first is therefore fine, as long as no refresh runs before this line.
    self.relay_ = std::make_unique<Relay>(*self.upstream_, self.cache_, *self.catalog_);
    if (auto loaded = self.catalog_->refresh(); !loaded) {
        // A file that does not read is the operator's to mend; an upstream may just be away now.
        if (catalog_on_disk) return fail(std::move(loaded.error()));
        log("Couldn't load the catalog, using the built-in one until it loads: " + error_text(std::move(loaded.error())));
    }
    self.catalog_->refresh_every(settings.catalog_refresh);
    return service;
}

}  // namespace corvane::relay
