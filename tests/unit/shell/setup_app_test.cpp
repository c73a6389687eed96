/*
 * Tests setup_app, which creates the app's data folder below HOME and asks the host to give the
 * "main" window its title. TitleHost runs posted tasks at once and records every title request, so
 * the results can be checked right after the call.
 */
#include "shell/setup_app.h"

#include <fstream>

#include <gtest/gtest.h>

#include "kit/temp_folder.h"

namespace corvane {
namespace {

using kit::ScopedEnv;
using kit::TempFolder;

class TitleHost : public WebviewHost {
public:
    explicit TitleHost(bool has_window) : has_window_(has_window) {}
    // Runs the task inline, so anything setup_app posts to the main thread is done by the time it
    // returns.
    void post_to_main(std::function<void()> task) override { task(); }
    void evaluate_script(const std::string&) override {}
    bool set_window_title(std::string_view label, std::string_view title) override {
        titles.emplace_back(std::string(label) + "=" + std::string(title));
        // The return value tells whether a window with that label exists. Both tests expect
        // setup_app to ask exactly once either way.
        return has_window_;
    }
    std::vector<std::string> titles;

private:
    bool has_window_;
};

const std::filesystem::path kDataFolder = "Library/Application Support/com.corvane.launcher";

TEST(SetupApp, MakesTheDataFolderAndTitlesTheWindow) {
    TempFolder home;
    ScopedEnv env("HOME", home.path().string());
    TitleHost host(true);
    setup_app(host);
    EXPECT_TRUE(std::filesystem::is_directory(home / kDataFolder));
    EXPECT_EQ(host.titles, std::vector<std::string>{"main=Corvane"});
}

TEST(SetupApp, GoesOnWhenNeitherFolderNorWindowCanBeHad) {
    TempFolder home;
    ScopedEnv env("HOME", home.path().string());
    // A file named Library blocks the folder below it. setup_app must still set the title and
    // return normally.
    std::ofstream(home / "Library") << "a file where a folder belongs";
    TitleHost host(false);
    setup_app(host);
    EXPECT_FALSE(std::filesystem::exists(home / kDataFolder));
    EXPECT_EQ(host.titles, std::vector<std::string>{"main=Corvane"});
}

}  // namespace
}  // namespace corvane
