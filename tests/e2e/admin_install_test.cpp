// The administrator fallback of apply_file_ops end to end: the real script and AppleScript
// line, the real process runner, and the stand-ins (osascript, sh, ditto, installer) in a
// temporary system root.
#include <gtest/gtest.h>

#include <cstdlib>

#include "fixtures/fixtures.h"
#include "install/apply_file_ops.h"
#include "platform/system_root.h"

namespace corvane {
namespace {

using fixtures::Item;
using fixtures::read_file;
namespace fs = std::filesystem;

// Fixture that points CORVANE_SYSTEM_ROOT and HOME into a fresh temporary folder, starts each test
// with CORVANE_SIM_ADMIN at "allow", and remembers every variable it changes so TearDown can put
// it back.
class AdminInstall : public testing::Test {
protected:
    void SetUp() override {
        // The tools that apply_file_ops runs are put under the temporary root; the expectations
        // below, such as the receipt under root/var/db, show the work lands there and not in the
        // real system folders.
        fixtures::install_standins(tmp_ / "root");
        fs::create_directories(tmp_ / "home");
        set("CORVANE_SYSTEM_ROOT", (tmp_ / "root").string());
        set("HOME", (tmp_ / "home").string());
        set("CORVANE_STANDINS_QUIET", "1");
        set("CORVANE_SIM_ADMIN", "allow");
    }
    void TearDown() override {
        // A variable that did not exist before the test is unset again rather than left holding
        // the test's value.
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }
    void set(const std::string& name, const std::string& value) {
        // Only the first change of a name records the old value, so setting the same variable
        // three times in one test, as TheUsersAnswerDecidesTheOutcome does, still restores the
        // value from before the test.
        if (!saved_.contains(name)) {
            const char* old = std::getenv(name.c_str());
            // nullopt marks a variable that was absent, which TearDown treats differently from one
            // that existed with an empty value.
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        ::setenv(name.c_str(), value.c_str(), 1);
    }

    fixtures::TempDir tmp_;
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(AdminInstall, APackageRunThroughThePasswordPromptIsInstalled) {
    // The file name holds an apostrophe and double quotes, so the path has to survive every layer
    // of quoting on its way to installer.
    fixtures::write_flat_package(tmp_ / "dl/Tool's \"1\".pkg",
                                 {.identifier = "com.corvane.tool", .version = "1.0",
                                  .install_location = "/Applications/Corvane",
                                  .payload = fixtures::app_bundle("Tool.app", "1.0")});
    // The "/" target combined with the system root puts the package's /Applications/Corvane
    // payload under tmp_/root, as the next checks expect.
    const auto status = apply_file_ops({FileOp::Run{system_path("/usr/sbin/installer"),
                                                    {"-pkg", (tmp_ / "dl/Tool's \"1\".pkg").string(), "-target", "/"}}},
                                       system_runner());
    ASSERT_TRUE(status) << error_text(status.error());
    EXPECT_TRUE(fs::is_directory(tmp_ / "root/Applications/Corvane/Tool.app/Contents"));
    // The receipt, named after the package identifier, shows installer itself ran rather than a
    // plain copy.
    EXPECT_TRUE(fs::exists(tmp_ / "root/var/db/receipts/com.corvane.tool.plist"));
}

TEST_F(AdminInstall, TheUsersAnswerDecidesTheOutcome) {
    fixtures::write_file(tmp_ / "dl/Tool.app/Contents/Info.plist", "p");
    // A Copy and a Run in one list; the answer to the single prompt decides whether either of them
    // takes effect.
    const std::vector<FileOp> ops = {
        FileOp::Copy{tmp_ / "dl/Tool.app", tmp_ / "root/Applications/Corvane/Tool.app", tmp_ / "root/Applications/Corvane"},
        FileOp::Run{system_path("/bin/mkdir"), {"-p", (tmp_ / "root/Library/Marker").string()}},
    };
    set("CORVANE_SIM_ADMIN", "cancel");
    auto status = apply_file_ops(ops, system_runner());
    ASSERT_FALSE(status);
    EXPECT_EQ(error_text(status.error()), "Install cancelled — the admin password prompt was closed");
    // With "cancel" neither step leaves a trace: the Run never made its folder, and the copy
    // staged before the prompt was taken away again.
    EXPECT_FALSE(fs::exists(tmp_ / "root/Library/Marker"));
    EXPECT_FALSE(fs::exists(tmp_ / "root/Applications/Corvane/Tool.app")) << "what the user's pass staged went again";

    set("CORVANE_SIM_ADMIN", "deny");
    // The same list is reused; since the cancelled run left nothing behind, this run starts from
    // the same state.
    status = apply_file_ops(ops, system_runner());
    ASSERT_FALSE(status);
    // "deny" gives the general failure prefix, which differs from the cancel message above.
    EXPECT_TRUE(error_text(status.error()).starts_with("Admin install step failed: ")) << error_text(status.error());

    set("CORVANE_SIM_ADMIN", "allow");
    // The same ops now succeed, so the two refused runs left nothing in the way.
    status = apply_file_ops(ops, system_runner());
    ASSERT_TRUE(status) << error_text(status.error());
    EXPECT_EQ(read_file(tmp_ / "root/Applications/Corvane/Tool.app/Contents/Info.plist"), "p");
    EXPECT_TRUE(fs::is_directory(tmp_ / "root/Library/Marker"));
}

TEST_F(AdminInstall, AFailingScriptReportsWhatFailed) {
    // The source folder does not exist, so the copy fails while the administrator script is
    // running.
    const auto status = apply_file_ops({FileOp::Copy{tmp_ / "gone/Tool.app", tmp_ / "root/Applications/Corvane/Tool.app",
                                                      tmp_ / "root/Applications"}},
                                       system_runner());
    ASSERT_FALSE(status);
    const auto text = error_text(status.error());
    EXPECT_TRUE(text.starts_with("Admin install step failed: ")) << text;
    // The failing tool's own message, naming the missing path, is passed up inside the error text.
    EXPECT_NE(text.find("ditto: " + (tmp_ / "gone/Tool.app").string() + ": No such file or directory"), std::string::npos) << text;
}

}  // namespace
}  // namespace corvane
