// The registry summary that the status checks of one dispatcher share: every write of
// installed.json is seen by the next call, and calls that find the file unchanged, one after
// another or all at once, share one read of it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>
#include <vector>

#include "install/installed_summary.h"
#include "kit/simulated_mac.h"
#include "support/json_file.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

std::string registry_text(std::string_view version) {
    return R"({"apps": {"tool": {"version": ")" + std::string(version) +
           R"(", "components": {"app": {"files": ["/Applications/Tool.app"], "appPath": "/Applications/Tool.app"}}}}})";
}

class InstalledSummaryTest : public ::testing::Test, protected kit::SimulatedMac {
protected:
    fs::path file() const { return data_folder() / "installed.json"; }

    // As the launcher writes the registry: a new file renamed into place.
    void save(std::string_view text) const {
        fs::create_directories(data_folder());
        ASSERT_TRUE(write_json_file(data_folder(), "installed", text));
    }

    // The version of "tool" in the summary, or "none" when the summary has no such record.
    static std::string version(const Installed& registry) {
        auto it = registry.apps.find("tool");
        return it == registry.apps.end() ? "none" : it->second.version;
    }

    // Reads as the launcher does and counts the reads. The first read lingers, so that checks
    // started together arrive while it is under way; the outcome does not depend on it.
    InstalledSummary::ReadFile counting_reader() {
        return [this](const fs::path& path) {
            if (reads++ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return read_identified_text_file(path);
        };
    }

    std::atomic<int> reads{0};
};

TEST_F(InstalledSummaryTest, EveryChangeOfTheFileIsSeenByTheNextCall) {
    InstalledSummary summary;
    // Each step changes the file, then one call must show the change.
    const struct {
        const char* change;
        std::function<void()> make;
        std::string version;
    } steps[] = {
        {"no file yet", [] {}, "none"},
        {"written", [&] { save(registry_text("1.0")); }, "1.0"},
        {"written again, same size", [&] { save(registry_text("2.0")); }, "2.0"},
        {"changed in place, other size", [&] { write_data_file("installed.json", registry_text("2.0.1")); }, "2.0.1"},
        {"damaged", [&] { save(R"({"apps": {"tool": {"version": "3.0"},}})"); }, "none"},
        {"mended", [&] { save(registry_text("3.0")); }, "3.0"},
        {"removed", [&] { fs::remove(file()); }, "none"},
        {"written after removal", [&] { save(registry_text("4.0")); }, "4.0"},
    };
    for (const auto& step : steps) {
        step.make();
        EXPECT_EQ(version(*summary.current()), step.version) << step.change;
    }
}

// Only the files lists stay out: the checks still get every version and app path.
TEST_F(InstalledSummaryTest, HoldsTheRegistryWithoutItsFilesLists) {
    save(registry_text("1.0"));
    const auto registry = InstalledSummary().current();
    const Installed expected{{{"tool", {"1.0", {{"app", {{}, "/Applications/Tool.app"}}}, std::nullopt}}}};
    EXPECT_EQ(*registry, expected);
}

// A file replaced by one of the same size with the old one's modification time (a copy that
// kept its times, or two writes within one tick of a coarse clock) is still another file.
TEST_F(InstalledSummaryTest, AReplacementWithTheSameSizeAndTimeIsSeen) {
    InstalledSummary summary;
    save(registry_text("1.0"));
    ASSERT_EQ(version(*summary.current()), "1.0");

    const fs::path replacement = data_folder() / "replacement.json";
    make_file(replacement, registry_text("2.0"));
    struct stat old_file {}, new_file {};
    ASSERT_EQ(::stat(file().c_str(), &old_file), 0);
    const timespec times[2] = {old_file.st_atim, old_file.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, replacement.c_str(), times, 0), 0);
    fs::rename(replacement, file());
    ASSERT_EQ(::stat(file().c_str(), &new_file), 0);
    ASSERT_EQ(new_file.st_size, old_file.st_size);
    ASSERT_EQ(new_file.st_mtim.tv_sec, old_file.st_mtim.tv_sec);
    ASSERT_EQ(new_file.st_mtim.tv_nsec, old_file.st_mtim.tv_nsec);
    ASSERT_NE(new_file.st_ino, old_file.st_ino);

    EXPECT_EQ(version(*summary.current()), "2.0");
}

// A rewrite in place that keeps the size and puts the modification time back (`touch -r`,
// `rsync -t --inplace`) leaves the same inode, size and times a user can set: only the change
// time, which the system alone sets, tells it.
TEST_F(InstalledSummaryTest, ARewriteInPlaceThatPutsItsTimeBackIsSeen) {
    InstalledSummary summary;
    save(registry_text("1.0"));
    ASSERT_EQ(version(*summary.current()), "1.0");
    struct stat before {};
    ASSERT_EQ(::stat(file().c_str(), &before), 0);

    // A coarse file system clock could give the rewrite the change time the file has already:
    // wait until a fresh write gets a later one.
    const fs::path probe = data_folder() / "probe";
    const auto later = [](const timespec& a, const timespec& b) {
        return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
    };
    for (struct stat seen {};;) {
        make_file(probe, "x");
        ASSERT_EQ(::stat(probe.c_str(), &seen), 0);
        if (later(seen.st_ctim, before.st_ctim)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    const std::string text = registry_text("2.0");
    const int fd = ::open(file().c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    ::close(fd);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file().c_str(), times, 0), 0);
    struct stat after {};
    ASSERT_EQ(::stat(file().c_str(), &after), 0);
    ASSERT_EQ(after.st_ino, before.st_ino);
    ASSERT_EQ(after.st_size, before.st_size);
    ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    EXPECT_EQ(version(*summary.current()), "2.0");
}

TEST_F(InstalledSummaryTest, AnUnchangedFileIsReadOnce) {
    save(registry_text("1.0"));
    InstalledSummary summary(counting_reader());

    // A refresh: every check at once.
    constexpr int kChecks = 32;
    std::latch start(kChecks);
    std::vector<std::shared_ptr<const Installed>> seen(kChecks);
    {
        std::vector<std::jthread> checks;
        for (int i = 0; i < kChecks; ++i)
            checks.emplace_back([&, i] {
                start.arrive_and_wait();
                seen[i] = summary.current();
            });
    }
    EXPECT_EQ(reads, 1);
    for (const auto& registry : seen) {
        EXPECT_EQ(registry, seen.front()) << "one registry for all";
        EXPECT_EQ(version(*registry), "1.0");
    }

    // The next refresh, the file still as it was.
    EXPECT_EQ(summary.current(), seen.front());
    EXPECT_EQ(reads, 1);
    save(registry_text("2.0"));
    EXPECT_EQ(version(*summary.current()), "2.0");
    EXPECT_EQ(reads, 2);
}

// A read that failed (a permission denied for a moment) is not taken for the file's content.
TEST_F(InstalledSummaryTest, AFailedReadIsTriedAgain) {
    save(registry_text("1.0"));
    InstalledSummary summary([this](const fs::path& path) -> Result<IdentifiedText> {
        if (reads++ == 0) return fail("Permission denied (os error 13)");
        return read_identified_text_file(path);
    });
    EXPECT_EQ(version(*summary.current()), "none");
    EXPECT_EQ(version(*summary.current()), "1.0");
}

}  // namespace
}  // namespace corvane
