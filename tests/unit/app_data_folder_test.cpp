/*
 * Checks that app_data_folder creates the application-support folder below $HOME and returns it.
 * It also checks that a plain file at that path makes the call fail with the system's own error
 * text. Each test points HOME at its own temporary folder through ScopedEnv, which restores the
 * old value at scope end.
 */
#include "catalog/app_data_folder.h"

#include <gtest/gtest.h>

#include <fstream>

#include "kit/temp_folder.h"

namespace corvane {
namespace {

using kit::ScopedEnv;
using kit::TempFolder;
namespace fs = std::filesystem;

TEST(AppDataFolder, IsCreatedBelowTheHomeFolder) {
    TempFolder home;
    ScopedEnv env("HOME", home.path().string());
    const auto expected = home / "Library/Application Support/com.corvane.launcher";
    auto folder = app_data_folder();
    ASSERT_TRUE(folder) << error_text(folder.error());
    EXPECT_EQ(*folder, expected);
    EXPECT_TRUE(fs::is_directory(expected));
    // A second call finds it in place.
    EXPECT_EQ(app_data_folder().value(), expected);
}

TEST(AppDataFolder, FailsWithTheSystemsTextWhenAFileStandsInItsWay) {
    TempFolder home;
    ScopedEnv env("HOME", home.path().string());
    fs::create_directories(home / "Library/Application Support");
    // A file already sits where the folder belongs, so the folder cannot be created and the
    // existing path is not accepted.
    std::ofstream(home / "Library/Application Support/com.corvane.launcher") << "not a folder";
    auto folder = app_data_folder();
    ASSERT_FALSE(folder);
    EXPECT_EQ(error_text(folder.error()), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace corvane
