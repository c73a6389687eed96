// The context, settings and address commands driven through corvane-invoke, as the page drives
// them, with HOME in a temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "kit/invoke.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes into a string by copying the stream buffer; a file that cannot
// be opened gives an empty string instead of throwing, so a failed EXPECT shows the difference
// instead of ending the test.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class InvokeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder name joins the process id and the test's name, so separate test processes and
        // separate tests never share a folder; remove_all first clears anything left by an earlier
        // run with the same name.
        root_ = fs::temp_directory_path() / ("corvane-invoke-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        // Makes root_ and home in one call; the data folder under home is not created, so each
        // test starts with no stored settings.
        fs::create_directories(home());
    }
    // Removes the whole tree, including any settings.json a test wrote.
    void TearDown() override { fs::remove_all(root_); }

    fs::path home() const { return root_ / "home"; }
    // The folder where save_settings writes settings.json; tests read that file back from here to
    // check what was stored.
    fs::path data_folder() const { return home() / "Library/Application Support/com.corvane.launcher"; }

    // Runs one command against this test's home; nullopt passes no argument text at all, which is
    // what yields the missing-key message in the rejection cases.
    kit::Invocation invoke(const std::string& command, std::optional<std::string> args = std::nullopt) {
        return kit::invoke_command(home(), command, args);
    }

    fs::path root_;
};

// With nothing stored, settings holds only catalogUrl as null, and defaultCatalogUrl is reported
// beside it.
TEST_F(InvokeTest, ContextWithAnEmptyHome) {
    auto result = invoke("get_context");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out,
              R"({"platform":"mac","version":"0.20.3","settings":{"catalogUrl":null},)"
              R"("defaultCatalogUrl":"https://raw.githubusercontent.com/Corvane/corvane/main/catalog/catalog.json"})");
}

TEST_F(InvokeTest, SavedSettingsComeBackInTheContext) {
    // The saved catalogUrl keeps its leading space, and only catalogUrl and accountUrl reach the
    // file; githubToken and the unknown key other are left out.
    auto saved = invoke("save_settings",
                        R"({"settings":{"catalogUrl":" https://c.example/x.json","accountUrl":"https://a.example",)"
                        R"("githubToken":"secret","other":1}})");
    ASSERT_EQ(saved.status, 0) << saved.out;
    // A successful save answers with the JSON literal null.
    EXPECT_EQ(saved.out, "null");
    EXPECT_EQ(read_file(data_folder() / "settings.json"),
              "{\n  \"catalogUrl\": \" https://c.example/x.json\",\n  \"accountUrl\": \"https://a.example\"\n}");

    auto context = invoke("get_context");
    // The context echoes both stored keys in the order the file holds them.
    EXPECT_NE(context.out.find(R"("settings":{"catalogUrl":" https://c.example/x.json","accountUrl":"https://a.example"})"),
              std::string::npos)
        << context.out;

    // The page sends only catalogUrl, so a save from the page drops a stored accountUrl.
    ASSERT_EQ(invoke("save_settings", R"({"settings":{}})").status, 0);
    // An empty settings object still writes catalogUrl, as an explicit null, and no accountUrl.
    EXPECT_EQ(read_file(data_folder() / "settings.json"), "{\n  \"catalogUrl\": null\n}");
}

TEST_F(InvokeTest, DamagedSettingsReadAsUnset) {
    fs::create_directories(data_folder());
    // Each text is broken in a different way: a wrong value type, a repeated key, a byte that is
    // not valid UTF-8, a one-element array, and trailing text after the object. Every one must
    // read as unset instead of failing get_context.
    for (const char* damaged : {R"({"catalogUrl": 5, "accountUrl": "https://a.example"})",
                                R"({"catalogUrl": "a", "catalogUrl": "b"})", "{\"catalogUrl\": \"\xff\"}", "[\"a\"]",
                                "{} x"}) {
        // The temporary stream closes at the end of this statement, so the file is complete before
        // get_context reads it, and each write truncates the previous case.
        std::ofstream(data_folder() / "settings.json") << damaged;
        EXPECT_NE(invoke("get_context").out.find(R"("settings":{"catalogUrl":null})"), std::string::npos) << damaged;
    }
    // A three-element array is accepted: its first and third entries come back as catalogUrl and
    // accountUrl, while the one-element array above reads as unset.
    std::ofstream(data_folder() / "settings.json") << R"(["https://c.example", null, "https://a.example"])";
    EXPECT_NE(invoke("get_context").out.find(R"("settings":{"catalogUrl":"https://c.example","accountUrl":"https://a.example"})"),
              std::string::npos);
}

// One rejected call: the command name, its raw argument text or none, and the exact message
// expected as the JSON string output.
struct RejectionCase {
    const char* command;
    std::optional<std::string> args;
    const char* text;
};

TEST_F(InvokeTest, ArgumentFailuresAndUnknownCommands) {
    // The messages are compared exactly; the last two cases show that command names are matched
    // case-sensitively and without trimming a trailing space.
    const RejectionCase cases[] = {
        {"save_settings", std::nullopt,
         "invalid args `settings` for command `save_settings`: command save_settings missing required key settings"},
        {"save_settings", R"({"settings":5})",
         "invalid args `settings` for command `save_settings`: invalid type: integer `5`, expected struct Settings"},
        {"save_settings", R"({"settings":{"catalogUrl":true}})",
         "invalid args `settings` for command `save_settings`: invalid type: boolean `true`, expected a string"},
        {"open_url", R"({"url":null})", "invalid args `url` for command `open_url`: invalid type: null, expected a string"},
        {"open_url", "not json",
         "invalid args `url` for command `open_url`: command open_url expected a value for key url but the IPC call "
         "used a bytes payload"},
        {"open_url", "[1]", "invalid args `url` for command `open_url`: command open_url missing required key url"},
        {"open_account_page", R"({"page":7})",
         "invalid args `page` for command `open_account_page`: invalid type: integer `7`, expected a string"},
        {"Get_context", std::nullopt, "Command Get_context not found"},
        {"get_context ", std::nullopt, "Command get_context  not found"},
    };
    // Every rejection must exit with status 1 and print its message as a JSON string; none of
    // these texts holds quotes or backslashes, so wrapping it in quote characters matches the JSON
    // encoding.
    for (const auto& c : cases) {
        auto result = invoke(c.command, c.args);
        EXPECT_EQ(result.status, 1) << c.command;
        EXPECT_EQ(result.out, "\"" + std::string(c.text) + "\"") << c.command;
    }
}

TEST_F(InvokeTest, SaveSettingsReportsTheSystemErrorWhenTheFolderCannotBeMade) {
    fs::create_directories(home() / "Library");
    // A regular file stands where the Application Support folder would go, so creating the data
    // folder under it fails.
    std::ofstream(home() / "Library/Application Support") << "a file where the folder belongs";
    auto result = invoke("save_settings", R"({"settings":{}})");
    // The system's error wording is not pinned down; only a failing status and some text other
    // than null are required.
    EXPECT_EQ(result.status, 1);
    EXPECT_FALSE(result.out.empty());
    EXPECT_NE(result.out, "null");
}

}  // namespace
}  // namespace corvane
