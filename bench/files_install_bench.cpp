// A "files" install of 10,000 files through apply_file_ops (all of it succeeding without
// privileges), against `cp -a` of the same tree.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BUILD_BENCH=ON
//     -DCORVANE_BUILD_TESTS=OFF -DCORVANE_BUILD_SHELL=OFF
//   cmake --build build-bench --target files_install_bench
//   build-bench/bench/files_install_bench
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "install/apply_file_ops.h"
#include "support/temporary_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace corvane;

constexpr int folders = 100;
constexpr int files_per_folder = 100;

// A tree shaped like a pack of templates: 100 folders of 100 files of 1 to 16 KiB.
struct Tree {
    Tree() {
        source = root / "source";
        for (int f = 0; f < folders; ++f) {
            const auto folder = source / ("Group " + std::to_string(f));
            fs::create_directories(folder);
            for (int i = 0; i < files_per_folder; ++i) {
                const auto size = 1024 * (1 + (f * files_per_folder + i) % 16);
                std::ofstream(folder / ("Template " + std::to_string(i) + ".setting")) << std::string(size, 'x');
            }
        }
        for (const auto& entry : fs::recursive_directory_iterator(source))
            if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), source));
    }
    TemporaryFolder scratch = TemporaryFolder::create("corvane-bench-").value();
    fs::path root = scratch.path();
    fs::path source;
    std::vector<fs::path> files;
};

const Tree& tree() {
    static const Tree shared;
    return shared;
}

// Only files are copied here, so no tool is ever started; reaching it would be a fault.
class NoRunner : public CommandRunner {
public:
    Result<ProcessOutput> run(const ProcessRequest&) override { return fail("no process in this benchmark"); }
};

void BM_ApplyFileOps(benchmark::State& state) {
    const auto& t = tree();
    const auto target = t.root / "target";
    NoRunner runner;
    for (auto _ : state) {
        std::vector<FileOp> ops;
        ops.reserve(t.files.size());
        for (const auto& rel : t.files) ops.emplace_back(FileOp::Copy{t.source / rel, target / rel});
        if (!apply_file_ops(std::move(ops), runner)) state.SkipWithError("apply_file_ops failed");
        state.PauseTiming();
        fs::remove_all(target);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(t.files.size()));
}

void BM_CpA(benchmark::State& state) {
    const auto& t = tree();
    const auto target = t.root / "target";
    const std::string command = "cp -a '" + t.source.native() + "' '" + target.native() + "'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("cp -a failed");
        state.PauseTiming();
        fs::remove_all(target);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(t.files.size()));
}

BENCHMARK(BM_ApplyFileOps)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK(BM_CpA)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

}  // namespace
