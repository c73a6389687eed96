// The relay as the server runs it: the upstream chosen by the options, the cache, the catalog
// kept fresh, and the threads that wait on the upstream so the server's event loop never does.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "relay/catalog_watch.h"
#include "relay/relay.h"
#include "relay/response_cache.h"
#include "relay/upstream.h"
#include "support/error.h"
#include "support/thread_pool.h"

namespace corvane::relay {

struct RelaySettings {
    std::string upstream = "https://api.github.com";
    std::optional<std::string> upstream_token_file;
    std::optional<std::string> release_store;  // a folder: used instead of `upstream`
    std::optional<std::string> catalog;        // a file or OWNER/REPO@REF:PATH; the launcher's default else
    std::chrono::seconds cache_ttl{60};
    std::size_t cache_bytes = 64u << 20;
    std::chrono::seconds catalog_refresh{300};
};

class RelayService {
public:
    using Log = std::function<void(const std::string&)>;

    // Reads the credential, loads the catalog once and starts the periodic refresh. A catalog
    // file that does not read fails the start; a catalog the upstream cannot give now is logged,
    // and the launcher's built-in catalog serves until a refresh succeeds.
    [[nodiscard]] static Result<std::unique_ptr<RelayService>> start(const RelaySettings& settings, Log log);

    Relay& relay() { return *relay_; }
    const CatalogWatch& catalog() const { return *catalog_; }
    // Blocking upstream work and stream reads run here.
    ThreadPool& pool() { return pool_; }

private:
    RelayService(std::unique_ptr<Upstream> upstream, const RelaySettings& settings);

    std::unique_ptr<Upstream> upstream_;
    ResponseCache cache_;
    std::unique_ptr<Relay> relay_;
    std::unique_ptr<CatalogWatch> catalog_;
    ThreadPool pool_;
};

}  // namespace corvane::relay
