#include "support/json_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>
#include <vector>

#include "kit/temp_folder.h"

namespace corvane {
namespace {

using kit::TempFolder;
namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The temporary files left in the folder.
std::vector<std::string> temporaries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".tmp") names.push_back(entry.path().filename());
    return names;
}

unsigned mode_of(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

TEST(WriteJsonFile, ReplacesTheFileThroughItsTemporarySibling) {
    TempFolder folder;
    std::ofstream(folder / "settings.json") << "{\n  \"old\": true\n}";
    ASSERT_TRUE(write_json_file(folder.path(), "settings", "{\n  \"catalogUrl\": null\n}"));
    EXPECT_EQ(slurp(folder / "settings.json"), "{\n  \"catalogUrl\": null\n}");
    EXPECT_TRUE(temporaries(folder.path()).empty());
    // A shorter text leaves nothing of the longer one behind.
    ASSERT_TRUE(write_json_file(folder.path(), "settings", "{}"));
    EXPECT_EQ(slurp(folder / "settings.json"), "{}");
}

// A writer killed between the creation of its temporary file and the rename leaves the file;
// the next writer of that file removes it once no process has the id in its name.
TEST(WriteJsonFile, RemovesTheTemporariesOfWritersThatAreGone) {
    const pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    if (gone == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const std::string dead = std::to_string(gone), alive = std::to_string(::getpid());

    TempFolder folder;
    const struct {
        std::string name;
        bool stays;
    } files[] = {
        {"installed." + dead + "-0.tmp", false},
        {"installed." + dead + "-17.tmp", false},
        {"installed." + alive + "-99.tmp", true},  // a writer that is still at work
        {"settings." + dead + "-0.tmp", true},     // another file's: its own writer sees to it
        {"installed." + dead + ".tmp", true},      // not a writer's name
        {"installed." + dead + "-x.tmp", true},
        {"installed.0-0.tmp", true},
        {"installed.tmp", true},
        {"installed.json.damaged-1700000000", true},
    };
    for (const auto& file : files) std::ofstream(folder / file.name) << "{";

    ASSERT_TRUE(write_json_file(folder.path(), "installed", "{}"));
    for (const auto& file : files) EXPECT_EQ(fs::exists(folder / file.name), file.stays) << file.name;
    EXPECT_EQ(slurp(folder / "installed.json"), "{}");
}

TEST(WriteJsonFile, GivesTheRequestedPermissions) {
    TempFolder folder;
    const mode_t old_mask = ::umask(022);
    // An old, wider temporary file and an old, wider target: neither widens the result.
    std::ofstream(folder / "account.tmp") << "stale";
    ::chmod((folder / "account.tmp").c_str(), 0644);
    std::ofstream(folder / "account.json") << "{}";
    ::chmod((folder / "account.json").c_str(), 0644);
    ASSERT_TRUE(write_json_file(folder.path(), "account", "{\n  \"token\": \"secret\"\n}", {.mode = 0600}));
    ASSERT_TRUE(write_json_file(folder.path(), "installed", "{}"));
    ::umask(old_mask);
    EXPECT_EQ(mode_of(folder / "account.json"), 0600u);
    EXPECT_EQ(mode_of(folder / "installed.json"), 0644u);
}

TEST(WriteJsonFile, FailsWithTheSystemsTextAndKeepsTheOldFile) {
    {
        TempFolder folder;
        auto result = write_json_file(folder / "missing", "settings", "{}");
        ASSERT_FALSE(result);
        EXPECT_EQ(error_text(result.error()), "No such file or directory (os error 2)");
    }
    {
        // The temporary file cannot be made: nothing changes.
        TempFolder folder;
        std::ofstream(folder / "data") << "a file, not a folder";
        auto result = write_json_file(folder / "data", "settings", "new");
        ASSERT_FALSE(result);
        EXPECT_EQ(error_text(result.error()), "Not a directory (os error 20)");
    }
    {
        // The rename fails: the target stays as it was and the writer's temporary file goes.
        TempFolder folder;
        fs::create_directories(folder / "installed.json/inside");
        auto result = write_json_file(folder.path(), "installed", "new");
        ASSERT_FALSE(result);
        EXPECT_EQ(error_text(result.error()), "Is a directory (os error 21)");
        EXPECT_TRUE(temporaries(folder.path()).empty());
        EXPECT_TRUE(fs::is_directory(folder / "installed.json/inside"));
    }
    {
        // Another writer's temporary file, here under the shared name older versions used, is
        // neither in the way nor touched.
        TempFolder folder;
        std::ofstream(folder / "settings.tmp") << "another writer's";
        ASSERT_TRUE(write_json_file(folder.path(), "settings", "new"));
        EXPECT_EQ(slurp(folder / "settings.json"), "new");
        EXPECT_EQ(slurp(folder / "settings.tmp"), "another writer's");
    }
}

TEST(WriteJsonFile, ConcurrentWritersOfOneFileNeverMixTheirBytes) {
    TempFolder folder;
    constexpr int writers = 8, rounds = 40;
    std::vector<std::string> texts;
    for (int i = 0; i < writers; ++i) texts.push_back(std::string(200000 + i * 1000, static_cast<char>('a' + i)));
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < writers; ++i)
        threads.emplace_back([&, i] {
            for (int r = 0; r < rounds; ++r)
                if (!write_json_file(folder.path(), "installed", texts[i])) ++failures;
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, 0);
    const std::string final_text = slurp(folder / "installed.json");
    EXPECT_NE(std::find(texts.begin(), texts.end(), final_text), texts.end()) << "mixed bytes";
    EXPECT_TRUE(temporaries(folder.path()).empty());
}

TEST(InstalledRegistryLock, IsOneLockForTheProcess) {
    EXPECT_EQ(&installed_registry_lock(), &installed_registry_lock());
}

TEST(ReadTextFile, ReadsEveryByteOrFailsWithTheSystemsText) {
    TempFolder folder;
    const std::string bytes = std::string("a\0b\xFF", 4) + std::string(100000, 'z');
    std::ofstream(folder / "file", std::ios::binary) << bytes;
    EXPECT_EQ(read_text_file(folder / "file").value(), bytes);
    std::ofstream(folder / "empty");
    EXPECT_EQ(read_text_file(folder / "empty").value(), "");

    auto missing = read_text_file(folder / "none.json");
    ASSERT_FALSE(missing);
    EXPECT_EQ(error_text(missing.error()), "No such file or directory (os error 2)");
    auto directory = read_text_file(folder.path());
    ASSERT_FALSE(directory);
    EXPECT_EQ(error_text(directory.error()), "Is a directory (os error 21)");
}

}  // namespace
}  // namespace corvane
