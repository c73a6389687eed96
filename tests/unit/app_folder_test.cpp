/*
 * Tests where application bundles are installed and found. app_install_folder sends only the
 * launcher's own bundle name to /Applications, and every other name goes to the brand subfolder.
 * find_installed_app looks in the brand folder first, then Applications. It looks for the
 * launcher's bundle only in Applications, and it counts any existing entry, following links. The
 * fixture points CORVANE_SYSTEM_ROOT at a temporary folder, so lookups see only the tree each test
 * builds.
 */
#include "paths/app_folder.h"

#include <gtest/gtest.h>

#include "platform/system_root.h"
#include "fixtures/fixtures.h"
#include "kit/temp_folder.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using kit::ScopedEnv;
using kit::TempFolder;

TEST(AppInstallFolder, OnlyTheLaunchersOwnBundleGoesStraightIntoApplications) {
    // The match is exact: a different case or a trailing space sends the bundle to the brand
    // folder, as does an empty name.
    const struct {
        std::string name;
        std::string folder;
    } cases[] = {
        {"Corvane.app", "/Applications"},
        {"corvane.app", "/Applications/Corvane"},
        {"CORVANE.APP", "/Applications/Corvane"},
        {"Corvane.app ", "/Applications/Corvane"},
        {"Corvane", "/Applications/Corvane"},
        {"Tool.app", "/Applications/Corvane"},
        {"", "/Applications/Corvane"},
    };
    for (const auto& c : cases) EXPECT_EQ(app_install_folder(c.name), system_path(c.folder)) << c.name;
}

class FindInstalledApp : public ::testing::Test {
protected:
    static std::optional<fs::path> find(std::optional<std::string> app_name) {
        Component component;
        component.app_name = std::move(app_name);
        return find_installed_app(component);
    }

    // root is declared before root_env and the paths built from it; members are initialised in
    // declaration order, so the folder exists before its path is exported.
    TempFolder root;
    ScopedEnv root_env{"CORVANE_SYSTEM_ROOT", root.path().native()};
    fs::path applications = root / "Applications";
    fs::path brand = root / "Applications/Corvane";
};

// Without an app_name there is nothing to look for. A name with no bundle on disk also gives none,
// even though the brand folder exists.
TEST_F(FindInstalledApp, NothingWithoutANameOrABundle) {
    fs::create_directories(brand);
    EXPECT_EQ(find(std::nullopt), std::nullopt);
    EXPECT_EQ(find("Tool.app"), std::nullopt);
}

TEST_F(FindInstalledApp, PrefersTheBrandFolderThenApplications) {
    fs::create_directories(applications / "Tool.app");
    EXPECT_EQ(find("Tool.app"), applications / "Tool.app");
    fs::create_directories(brand / "Tool.app");
    EXPECT_EQ(find("Tool.app"), brand / "Tool.app");
}

// A copy of the launcher's bundle in the brand folder is ignored; only the one in Applications is
// found.
TEST_F(FindInstalledApp, LaunchersOwnBundleLivesInApplications) {
    fs::create_directories(brand / "Corvane.app");
    EXPECT_EQ(find("Corvane.app"), std::nullopt);
    fs::create_directories(applications / "Corvane.app");
    EXPECT_EQ(find("Corvane.app"), applications / "Corvane.app");
}

// A plain file with a bundle's name counts. A dangling link does not. A link to an existing folder
// does, and the result is the link's own path, not its target.
TEST_F(FindInstalledApp, AnythingThatExistsCountsButADanglingLink) {
    fs::create_directories(brand);
    fixtures::write_file(brand / "Plain.app", "a file");
    EXPECT_EQ(find("Plain.app"), brand / "Plain.app");
    fs::create_directory_symlink(root / "nowhere", brand / "Dangling.app");
    EXPECT_EQ(find("Dangling.app"), std::nullopt);
    fs::create_directories(root / "real/Linked.app");
    fs::create_directory_symlink(root / "real/Linked.app", brand / "Linked.app");
    EXPECT_EQ(find("Linked.app"), brand / "Linked.app");
}

}  // namespace
}  // namespace corvane
