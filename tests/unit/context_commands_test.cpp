// The dispatcher and the main-thread commands with a recording opener in place of the system's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <vector>

#include "catalog/settings.h"
#include "shell/dispatcher.h"
#include "kit/recording_app.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh folder, named after the process id, and points HOME at it, so settings
// files are written and read there. TearDown restores the earlier HOME, or removes HOME if none
// was set, and then deletes the folder.
class CommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = fs::temp_directory_path() / ("corvane-commands-" + std::to_string(::getpid()));
        fs::remove_all(home_);
        fs::create_directories(home_);
        // An unset HOME leaves `old_home_` empty, which is different from a HOME set to an empty
        // text.
        if (const char* old = std::getenv("HOME")) old_home_ = old;
        ::setenv("HOME", home_.c_str(), 1);
    }
    void TearDown() override {
        if (old_home_)
            ::setenv("HOME", old_home_->c_str(), 1);
        else
            ::unsetenv("HOME");
        fs::remove_all(home_);
    }

    // Calls a command as the page would and waits for its answer (task commands answer later).
    CommandAnswer call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
        // The promise carries the answer back even when a task command resolves later from
        // elsewhere. `get()` then blocks until the value is set.
        std::promise<CommandAnswer> answer;
        auto future = answer.get_future();
        CommandCall c{.name = name, .args = std::move(args), .app = &app_};
        c.resolve = [&answer](CommandAnswer a) { answer.set_value(std::move(a)); };
        dispatch_(std::move(c));
        // A command that takes longer than ten seconds to answer is reported as a failed
        // expectation.
        EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        return future.get();
    }

    kit::RecordingApp app_;
    Dispatcher dispatch_;
    fs::path home_;
    std::optional<std::string> old_home_;
};

TEST_F(CommandsTest, OpenAccountPageOpensAdminOnlyForExactlyAdmin) {
    // Only the exact lowercase "admin" adds the admin path. A missing, null, empty or differently
    // cased page opens the base address with a single trailing slash.
    const std::pair<nlohmann::json, std::string> cases[] = {
        {nlohmann::json::object(), "https://account.corvane.example/"},
        {{{"page", nullptr}}, "https://account.corvane.example/"},
        {{{"page", ""}}, "https://account.corvane.example/"},
        {{{"page", "Admin"}}, "https://account.corvane.example/"},
        {{{"page", "admin"}}, "https://account.corvane.example/admin"},
    };
    for (const auto& [args, expected] : cases) {
        // Clearing the recording each round keeps index 0 for this round's call.
        app_.recording.opened.clear();
        auto answer = call("open_account_page", args);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(answer->text, "null");
        ASSERT_EQ(app_.recording.opened.size(), 1u);
        EXPECT_EQ(app_.recording.opened[0], expected) << args.dump();
    }
}

TEST_F(CommandsTest, OpenAccountPageUsesTheTrimmedAccountSetting) {
    // The setting starts with an ordinary and a non-breaking space and ends with two slashes and
    // an ideographic space. All of these are trimmed before "/admin" is added, leaving exactly one
    // slash.
    ASSERT_TRUE(save_settings_file(Settings{.account_url = " \u00a0https://acct.example//\u3000"}));
    ASSERT_TRUE(call("open_account_page", {{"page", "admin"}}));
    EXPECT_EQ(app_.recording.opened.at(0), "https://acct.example/admin");
}

TEST_F(CommandsTest, OpenUrlPassesTheAddressUnchangedAndTheOpenerFailureThrough) {
    // Any address reaches the opener byte for byte, spaces and query included.
    ASSERT_TRUE(call("open_url", {{"url", "file:///etc/passwd?x=1 y"}}));
    EXPECT_EQ(app_.recording.opened.at(0), "file:///etc/passwd?x=1 y");

    // The recording opener is made to fail with this text, and the command must reject with
    // exactly the same text.
    app_.recording.failure = R"(Launcher "/usr/bin/open" "--" "x" failed with exit status: 1)";
    auto answer = call("open_url", {{"url", "x"}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), *app_.recording.failure);
}

TEST(AccountBaseUrl, TrimsWhiteSpaceAndTrailingSlashes) {
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, "https://account.corvane.example"},
        {"   ", "https://account.corvane.example"},
        {"", "https://account.corvane.example"},
        {"  https://a.example//  ", "https://a.example"},
        {"https://a.example/base/", "https://a.example/base"},
    };
    for (const auto& [setting, expected] : cases) {
        EXPECT_EQ(account_base_url(Settings{.account_url = setting}), expected);
    }
}

}  // namespace
}  // namespace corvane
