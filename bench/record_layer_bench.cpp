// Reading and compact writing of a generated 1,000-app catalog, against nlohmann's own DOM
// parse and dump of the same text.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "records/catalog_records.h"

namespace {

// Builds the catalog as records, with 5 stages and two components per app, then writes it pretty,
// so the benchmarks read indented text. Names carry a non-ASCII letter, so text beyond ASCII
// passes through both readers.
std::string generated_catalog(int apps) {
    using corvane::AppEntry;
    using corvane::Component;
    corvane::Catalog catalog{.schema = 1, .suite = {"Corvane Suite", "Corvane"}};
    for (int s = 0; s < 5; ++s) catalog.stages.push_back({"stage" + std::to_string(s), "Stage " + std::to_string(s)});
    for (int i = 0; i < apps; ++i) {
        const std::string id = "tool-" + std::to_string(i);
        // For i = 7: id tool-7, stage stage2, monogram T7, tag prefix tool-7-v.
        AppEntry app{.id = id, .former_ids = {"old-" + id}, .name = "Tool Ñumber " + std::to_string(i),
                     .author = "Corvane Studio", .stage = "stage" + std::to_string(i % 5), .status = "beta",
                     .note = "Needs a GPU with 8 GB", .tagline = "Grades, conforms and delivers footage quickly.",
                     .accent = "#C9A227", .platforms = {"mac", "windows"}, .kind = "installable",
                     .repo = "corvane/" + id, .requires_ = {"DaVinci Resolve"}, .tag_prefix = id + "-v",
                     .order = i, .detect = corvane::Detect{{"fusion-templates/Corvane/" + id}, "com.corvane." + id, {}},
                     .links = {{"Guide", "https://docs.corvane.example/" + id}}, .monogram = "T" + std::to_string(i % 10)};
        // A files component with two map rules, and an installer with per-platform assets,
        // arguments and launch paths, give each app nested objects and arrays of both kinds.
        app.components.push_back(Component{.id = "templates", .label = "Templates", .type = "files",
                                           .assets = {{"any", "(?i)^" + id + "-templates-.*\\.zip$"}},
                                           .map = {corvane::map_rule("Templates", "fusion-templates", "Corvane"),
                                                   corvane::map_rule("LUTs", "resolve-luts", "Corvane")}});
        app.components.push_back(Component{.id = "app", .label = "Application", .type = "installer",
                                           .assets = {{"mac", "(?i)\\.dmg$"}, {"windows", "(?i)\\.exe$"}},
                                           .app_name = "Tool.app", .silent_args = {{"windows", "/S"}},
                                           .launch = {{"mac", {"/Applications/Tool.app"}}},
                                           .download = {{"any", "(?i)\\.(dmg|exe)$"}}});
        catalog.apps.push_back(std::move(app));
    }
    return corvane::write_catalog_pretty(catalog);
}

const std::string& catalog_text() {
    // Built once, on the first call, and shared, so both benchmarks take the same input.
    static const std::string text = generated_catalog(1000);
    return text;
}

// Each iteration parses the pretty text and writes it compact. The rate counts the input's bytes,
// not the shorter output's.
void RecordLayer_ParseAndWriteCompact(benchmark::State& state) {
    for (auto _ : state) {
        auto catalog = corvane::parse_catalog(catalog_text());
        auto text = corvane::write_catalog_compact(*catalog);
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(catalog_text().size()));
}
BENCHMARK(RecordLayer_ParseAndWriteCompact)->Unit(benchmark::kMillisecond);

void Nlohmann_ParseAndDump(benchmark::State& state) {
    for (auto _ : state) {
        // The reference makes the same round trip through a DOM; dump() with no indent writes
        // compact text.
        auto value = nlohmann::json::parse(catalog_text());
        auto text = value.dump();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(catalog_text().size()));
}
BENCHMARK(Nlohmann_ParseAndDump)->Unit(benchmark::kMillisecond);

}  // namespace
