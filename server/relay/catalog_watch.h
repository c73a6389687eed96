// The suite as the launcher knows it, loaded by the server through its own upstream: the catalog
// document (a file, or OWNER/REPO@REF:PATH), the documents it includes, and the packs announced
// by the catalog repository's release tags, all read with the launcher's own catalog code. It is
// loaded again periodically; a failed load keeps the last good one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "records/catalog_records.h"
#include "relay/repository_apps.h"
#include "relay/upstream.h"

namespace corvane::relay {

struct CatalogSpec {
    std::optional<std::filesystem::path> file;  // a document on disk; else the repository file
    std::string owner = "Corvane";
    std::string repo = "corvane";
    std::string ref = "main";
    std::string path = "catalog/catalog.json";

    std::string repository() const { return owner + "/" + repo; }
};

// "OWNER/REPO@REF:PATH" names a repository file; any other text is a file on disk.
[[nodiscard]] Result<CatalogSpec> parse_catalog_spec(std::string_view text);

// One GitHub-shaped request, answered by the relay's upstream (through its cache).
using UpstreamFetch = std::function<Result<UpstreamAnswer>(const UpstreamRequest&)>;

struct LoadedSuite {
    Catalog catalog;
    RepositoryApps apps;
    std::vector<std::string> warnings;  // includes or packs that could not be read
};

// Loads the catalog with its includes and packs. Fails when the document itself cannot be read.
[[nodiscard]] Result<LoadedSuite> load_suite(const CatalogSpec& spec, const UpstreamFetch& fetch);

class CatalogWatch {
public:
    using Log = std::function<void(const std::string&)>;
    // Until the first load succeeds, the launcher's built-in catalog stands in.
    CatalogWatch(CatalogSpec spec, UpstreamFetch fetch, Log log);
    ~CatalogWatch();
    CatalogWatch(const CatalogWatch&) = delete;
    CatalogWatch& operator=(const CatalogWatch&) = delete;

    // Loads now; on failure the current suite stays and the error is returned.
    [[nodiscard]] Status refresh();
    // Refreshes every `interval` on a thread of its own until destroyed.
    void refresh_every(std::chrono::seconds interval);

    std::shared_ptr<const LoadedSuite> current() const;

private:
    CatalogSpec spec_;
    UpstreamFetch fetch_;
    Log log_;
    mutable std::mutex mutex_;
    std::shared_ptr<const LoadedSuite> current_;
    std::condition_variable stop_signal_;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace corvane::relay
