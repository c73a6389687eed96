/*
 * Builds the suite the relay serves: a catalog read from disk or, through the upstream fetch, from
 * a repository file, merged with the catalogs it includes and with packs from the pack
 * repository's releases. CatalogWatch holds the latest suite as a shared pointer to const behind a
 * mutex, so readers keep the suite they got while a refresh publishes another. A worker started by
 * refresh_every reloads on a timer until the destructor stops and joins it.
 */
#include "relay/catalog_watch.h"

#include <fstream>
#include <set>
#include <sstream>

#include "catalog/bundled_catalog.h"
#include "catalog/discover_packs.h"
#include "catalog/fetch_catalog_json.h"
#include "catalog/merge_catalog.h"
#include "github/release.h"
#include "relay/relay_path.h"
#include "support/json_record.h"

namespace corvane::relay {
namespace {

struct RepositoryFile {
    std::string owner, repo, ref, path;
    std::string repository() const { return owner + "/" + repo; }
};

// A raw-file address ("https://raw.githubusercontent.com/O/R/REF/PATH") as the repository file it
// names; the launcher reads it through the contents path the same way.
std::optional<RepositoryFile> raw_file(std::string_view address) {
    if (!address.starts_with(kRawFileRoot)) return std::nullopt;
    std::string_view rest = address.substr(kRawFileRoot.size());
    RepositoryFile file;
    // The first three slash-separated segments fill owner, repo and ref; everything after the
    // third slash, slashes included, becomes the path.
    std::string* parts[] = {&file.owner, &file.repo, &file.ref};
    for (std::string* part : parts) {
        const auto slash = rest.find('/');
        if (slash == std::string_view::npos) return std::nullopt;
        *part = std::string(rest.substr(0, slash));
        rest.remove_prefix(slash + 1);
    }
    file.path = std::string(rest);
    if (file.path.empty()) return std::nullopt;
    return file;
}

[[nodiscard]] Result<std::string> read_repository_file(const RepositoryFile& file, const UpstreamFetch& fetch) {
    RelayPath path{.shape = RelayShape::contents, .owner = file.owner, .repo = file.repo, .file_path = file.path, .ref = file.ref};
    auto answer = fetch({.target = path.upstream_target(), .accept = std::string(kRawMedia)});
    if (!answer) return fail(Error::caused_by("Couldn't reach GitHub", std::move(answer.error())));
    if (answer->status != 200)
        return fail("GitHub answered " + std::to_string(answer->status) + " for " + file.repository() + "@" + file.ref +
                    ":" + file.path);
    return std::move(answer->body);
}

[[nodiscard]] Result<std::vector<Release>> read_releases(const std::string& repository, const UpstreamFetch& fetch) {
    const auto slash = repository.find('/');
    RelayPath path{.shape = RelayShape::release_list, .owner = repository.substr(0, slash),
                   .repo = repository.substr(slash + 1), .per_page = 100};
    auto answer = fetch({.target = path.upstream_target()});
    if (!answer) return fail(Error::caused_by("Couldn't reach GitHub", std::move(answer.error())));
    if (answer->status != 200)
        return fail("GitHub answered " + std::to_string(answer->status) + " for the releases of " + repository);
    auto releases = record::read_text<std::vector<Release>>(answer->body);
    if (!releases) return fail(std::move(releases.error()));
    std::erase_if(*releases, [](const Release& release) { return release.draft; });
    return releases;
}

}  // namespace

Result<CatalogSpec> parse_catalog_spec(std::string_view text) {
    CatalogSpec spec;
    const auto at = text.find('@');
    const auto colon = text.find(':', at == std::string_view::npos ? 0 : at);
    const auto slash = text.find('/');
    // The repository form needs a slash before '@' and a colon after it:
    // Corvane/corvane@main:catalog/catalog.json has the slash at 7, '@' at 15 and the colon at 20,
    // giving repo corvane and ref main. Text of that shape with an invalid or empty part fails
    // instead of being read as a file.
    if (at != std::string_view::npos && colon != std::string_view::npos && slash != std::string_view::npos && slash < at) {
        spec.owner = std::string(text.substr(0, slash));
        spec.repo = std::string(text.substr(slash + 1, at - slash - 1));
        spec.ref = std::string(text.substr(at + 1, colon - at - 1));
        spec.path = std::string(text.substr(colon + 1));
        if (!valid_owner_name(spec.owner) || !valid_repo_name(spec.repo) || spec.ref.empty() || spec.path.empty())
            return fail("--catalog " + std::string(text) + " is not OWNER/REPO@REF:PATH");
        return spec;
    }
    // Any other non-empty text, such as a path with '@' but no colon after it, is a file on disk.
    if (text.empty()) return fail("--catalog needs a file or OWNER/REPO@REF:PATH");
    spec.file = std::filesystem::path(text);
    return spec;
}

Result<LoadedSuite> load_suite(const CatalogSpec& spec, const UpstreamFetch& fetch) {
    std::string text;
    if (spec.file) {
        std::ifstream in(*spec.file, std::ios::binary);
        if (!in) return fail("Couldn't read the catalog " + spec.file->string());
        std::ostringstream whole;
        whole << in.rdbuf();
        text = whole.str();
    } else {
        auto fetched = read_repository_file({spec.owner, spec.repo, spec.ref, spec.path}, fetch);
        if (!fetched) return fail(std::move(fetched.error()));
        text = std::move(*fetched);
    }
    auto catalog = parse_catalog(text);
    if (!catalog) return fail(Error::caused_by("The catalog does not read", std::move(catalog.error())));

    LoadedSuite suite;
    std::set<std::string> documents;
    // An include that is not a raw-file address, or that fails to fetch or parse, only adds a
    // warning; the load as a whole still succeeds.
    for (const auto& address : catalog->includes) {
        auto file = raw_file(address);
        if (!file) {
            suite.warnings.push_back("Skipped the include " + address + ": not a repository file");
            continue;
        }
        // The repository is recorded before fetching, so RepositoryApps sees it even when its
        // document failed to load.
        documents.insert(file->repository());
        auto body = read_repository_file(*file, fetch);
        auto included = body ? parse_catalog(*body) : Result<Catalog>(std::unexpected(std::move(body.error())));
        if (!included) {
            suite.warnings.push_back("Couldn't load " + address + " (" + error_text(std::move(included.error())) + ")");
            continue;
        }
        merge_catalog(*catalog, std::move(*included));
    }
    // A catalog read from a file announces its packs where the launcher looks for them.
    const std::string catalog_repository = spec.file ? std::string(kPackRepository) : spec.repository();
    auto releases = read_releases(std::string(kPackRepository), fetch);
    if (releases) {
        for (auto& pack : pack_entries(*releases)) {
            // Catalog apps win over a pack with the same id.
            const bool known = std::any_of(catalog->apps.begin(), catalog->apps.end(),
                                           [&](const AppEntry& app) { return app.id == pack.id; });
            if (!known) catalog->apps.push_back(std::move(pack));
        }
    } else {
        suite.warnings.push_back("Couldn't load LUT and template packs (" + error_text(std::move(releases.error())) + ")");
    }
    suite.apps = RepositoryApps(*catalog, catalog_repository, documents);
    suite.catalog = std::move(*catalog);
    return suite;
}

CatalogWatch::CatalogWatch(CatalogSpec spec, UpstreamFetch fetch, Log log)
    : spec_(std::move(spec)), fetch_(std::move(fetch)), log_(std::move(log)) {
    auto standing = std::make_shared<LoadedSuite>();
    if (auto builtin = bundled_catalog()) {
        standing->apps = RepositoryApps(*builtin, kPackRepository, {});
        standing->catalog = std::move(*builtin);
    }
    current_ = std::move(standing);
}

CatalogWatch::~CatalogWatch() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so the worker's wait predicate cannot miss it between checking and
        // sleeping.
        stopping_ = true;
    }
    stop_signal_.notify_all();
    // Joinable only after refresh_every; the thread uses this object, so it must end here.
    if (worker_.joinable()) worker_.join();
}

Status CatalogWatch::refresh() {
    auto loaded = load_suite(spec_, fetch_);
    if (!loaded) return fail(std::move(loaded.error()));
    for (const auto& warning : loaded->warnings) log_(warning);
    // Loading and logging happen without the lock; only the pointer swap holds it, so current()
    // never waits on the network.
    auto suite = std::make_shared<const LoadedSuite>(std::move(*loaded));
    std::lock_guard lock(mutex_);
    current_ = std::move(suite);
    return {};
}

void CatalogWatch::refresh_every(std::chrono::seconds interval) {
    worker_ = std::thread([this, interval] {
        std::unique_lock lock(mutex_);
        // wait_for yields true once stopping_ is set, ending the loop; a timeout yields false and
        // a refresh runs.
        while (!stop_signal_.wait_for(lock, interval, [this] { return stopping_; })) {
            // Released because refresh locks the same std::mutex to publish, which this thread
            // could not do while holding it.
            lock.unlock();
            if (auto refreshed = refresh(); !refreshed)
                log_("Couldn't refresh the catalog: " + error_text(std::move(refreshed.error())));
            lock.lock();
        }
    });
}

std::shared_ptr<const LoadedSuite> CatalogWatch::current() const {
    std::lock_guard lock(mutex_);
    // The copied pointer keeps the caller's suite alive after a later refresh replaces current_.
    return current_;
}

}  // namespace corvane::relay

