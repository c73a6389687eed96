// Seeds for the JSON record target: the built-in catalog documents, small files of each kind,
// a listing shaped like the release interface's, and the public JSON test suite, each behind the
// byte that picks the record.
#include <string>

#include "fixtures/fixtures.h"
#include "fuzz/seed_main.h"

namespace fixtures = corvane::fixtures;
namespace fs = fixtures::fs;

namespace {

// Prefixes the text with the byte the fuzz target uses to pick the record (its value modulo 5),
// and writes it to seed-<name> in the corpus folder.
void seed(const fs::path& corpus, const std::string& name, char record, const std::string& text) {
    fixtures::write_file(corpus / ("seed-" + name), std::string(1, record) + text);
}

}  // namespace

int main(int argc, char** argv) {
    return corvane::fuzz::seed_main(argc, argv, [](const std::filesystem::path& corpus) {
        // Every file in the source tree's catalog folder goes in as a catalog record, selector 0.
        for (const auto& file : fs::directory_iterator(fs::path(CORVANE_SOURCE_DIR) / "catalog"))
            seed(corpus, "catalog-" + file.path().filename().string(), 0, fixtures::read_file(file.path()));
        seed(corpus, "settings", 1, R"({"catalogUrl":"https://example.com/c.json","githubToken":null,"accountUrl":null})");
        // Settings written as an array rather than an object, so the reader also meets that shape.
        seed(corpus, "settings-array", 1, R"([null,null,"http://127.0.0.1:8787"])");
        seed(corpus, "account", 2, R"({"token":"t0k3n","email":"a@example.com"})");
        seed(corpus, "installed", 3,
             R"({"apps":{"tool":{"version":"1.2.0","components":{"app":{"files":["/Applications/Tool.app"],)"
             R"("appPath":"/Applications/Tool.app"}},"installedAt":1700000000}}})");
        // A release listing that also carries fields such as uploader and reactions, beyond the
        // ones the other seeds use.
        seed(corpus, "listing", 4,
             R"([{"tag_name":"v1.0.0","draft":false,"name":"1.0","body":"notes","published_at":"2025-03-14T09:26:53Z",)"
             R"("assets":[{"name":"tool-mac.zip","browser_download_url":"https://example.com/a","url":"https://api.example.com/a",)"
             R"("size":12,"digest":"sha256:00","uploader":{"login":"x"}}],"reactions":{"+1":1}}])");
        const fs::path suite = fs::path(CORVANE_TESTDATA_DIR) / "json-test-suite";
        // The suite folder is optional; without it, only the fixed seeds above are written.
        if (fs::exists(suite)) {
            char record = 0;
            for (const auto& file : fs::recursive_directory_iterator(suite)) {
                if (!file.is_regular_file() || file.path().extension() != ".json") continue;
                seed(corpus, "suite-" + file.path().filename().string(), record, fixtures::read_file(file.path()));
                // Suite files take selectors 0 to 4 in turn, spreading them over all five records.
                record = static_cast<char>((record + 1) % 5);
            }
        }
    });
}
