// The install commands through corvane-invoke, as the page calls them: HOME and the system root
// in a temporary folder, the relay on the loopback interface, events read from standard error.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "fixtures/fixtures.h"
#include "support/invoke.h"
#include "support/temp_folder.h"
#include "support/test_server.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

class InvokeInstallCommands : public ::testing::Test {
protected:
    void SetUp() override {
        fixtures::install_standins(root());
        fs::create_directories(data_folder());
        std::ofstream(data_folder() / "settings.json") << nlohmann::json{{"accountUrl", server.base_url()}}.dump();
        std::ofstream(data_folder() / "account.json") << R"({"token": "user-token"})";
    }

    fs::path home() const { return tmp.path() / "home"; }
    fs::path root() const { return tmp.path() / "root"; }
    fs::path data_folder() const { return home() / "Library/Application Support/com.corvane.launcher"; }

    testing::Invocation invoke(const std::string& command, const std::optional<nlohmann::json>& args = std::nullopt) {
        return testing::invoke_command(home(), command, args ? std::optional(args->dump()) : std::nullopt);
    }
    // The events written to standard error, one JSON object per line, keys in the order sent.
    static std::vector<nlohmann::ordered_json> events(const std::string& err) {
        std::vector<nlohmann::ordered_json> lines;
        std::istringstream in(err);
        for (std::string line; std::getline(in, line);) {
            auto value = nlohmann::ordered_json::parse(line, nullptr, false);
            if (value.is_object() && value.contains("event")) lines.push_back(value);
        }
        return lines;
    }

    testing::TempFolder tmp;
    testing::ScopedEnv root_env{"CORVANE_SYSTEM_ROOT", (tmp.path() / "root").string()};
    test::TestServer server;
};

TEST_F(InvokeInstallCommands, DownloadInstallersSavesToDownloadsAndReveals) {
    server.set_releases("acme/tool", {{.tag = "v2.0.0",
                                       .assets = {{.name = "Tool-2.0.0.dmg", .size = 700 * 1024},
                                                  {.name = "Tool-Setup.exe", .content = "exe"}}}});
    const nlohmann::json entry = {
        {"id", "tool"}, {"name", "Tool"}, {"stage", "post"}, {"kind", "installable"}, {"repo", "acme/tool"},
        {"platforms", {"mac", "windows"}},
        {"components", {{{"id", "app"}, {"label", "Tool"}, {"type", "installer"},
                         {"assets", {{"mac", "\\.dmg$"}, {"windows", "\\.exe$"}}}}}}};

    auto result = invoke("download_installers", nlohmann::json{{"entry", entry}});
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    const fs::path folder = home() / "Downloads/Corvane/Tool";
    EXPECT_EQ(nlohmann::json::parse(result.out),
              nlohmann::json({(folder / "Tool-2.0.0.dmg").string(), (folder / "Tool-Setup.exe").string()}));
    EXPECT_EQ(fs::file_size(folder / "Tool-2.0.0.dmg"), 700u * 1024);

    const auto lines = events(result.err);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back().dump(),
              R"({"event":"progress","payload":{"appId":"tool","phase":"done","label":"","received":0,"total":0}})");
    EXPECT_GE(lines.front()["payload"]["received"].get<std::uint64_t>(), 262144u) << "no report before 256 KiB";
    // The reveal ran the stand-in "open -R" on the first file.
    const std::string log = fixtures::read_file(root() / "var/log/standins.log");
    EXPECT_NE(log.find("Tool-2.0.0.dmg"), std::string::npos) << log;
}

TEST_F(InvokeInstallCommands, CheckSuiteUpdateAndArgumentFailures) {
    server.set_releases("Corvane/corvane", {{.tag = "lut-a-v1"}, {.tag = "v0.21.0", .body = "New"}});
    auto check = invoke("check_suite_update");
    ASSERT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_EQ(check.out, R"({"version":"0.21.0","notes":"New"})");

    auto missing = invoke("install_app", nlohmann::json::object());
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, R"("invalid args `entry` for command `install_app`: command install_app missing required key entry")");

    auto outside = invoke("uninstall_app", nlohmann::json{{"entry", {{"id", "x"}, {"name", "X"}, {"stage", "s"},
                                                                      {"kind", "installable"}}}});
    EXPECT_EQ(outside.status, 1);
    EXPECT_EQ(outside.out,
              R"("X was installed outside Corvane, so it doesn't know which files are its. Click Reinstall to let Corvane take it over, or use the app's own uninstaller.")");
}

}  // namespace
}  // namespace corvane
