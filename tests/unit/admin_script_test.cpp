#include "install/admin_script.h"

#include <gtest/gtest.h>

#include <vector>

namespace corvane {
namespace {

TEST(AdminScript, MacBuildWritesTheToolsByTheirOwnPaths) {
    const std::vector<FileOp> failed = {
        FileOp::Remove{"/Applications/Corvane/Tool.app"},
        FileOp::Copy{"/tmp/x/Tool.app", "/Applications/Corvane/Tool.app"},
        FileOp::Run{"/usr/sbin/installer", {"-pkg", "/tmp/x/Tool.pkg", "-target", "/"}},
    };
    EXPECT_EQ(admin_script(failed, ""),
              "#!/bin/sh\n"
              "set -e\n"
              "/bin/rm -rf '/Applications/Corvane/Tool.app'\n"
              "/bin/mkdir -p '/Applications/Corvane'\n"
              "/usr/bin/ditto '/tmp/x/Tool.app' '/Applications/Corvane/Tool.app'\n"
              "'/usr/sbin/installer' '-pkg' '/tmp/x/Tool.pkg' '-target' '/'\n");
}

TEST(AdminScript, ToolsLiveBelowASimulatedSystemRoot) {
    const std::vector<FileOp> failed = {
        FileOp::Remove{"/r/Library/a"},
        FileOp::Copy{"/w/f.txt", "/r/Library/b/f.txt"},
    };
    EXPECT_EQ(admin_script(failed, "/r"),
              "#!/bin/sh\n"
              "set -e\n"
              "/r/bin/rm -rf '/r/Library/a'\n"
              "/r/bin/mkdir -p '/r/Library/b'\n"
              "/r/usr/bin/ditto '/w/f.txt' '/r/Library/b/f.txt'\n");
}

TEST(AdminScript, EdgesOfTheLines) {
    const struct {
        std::string name;
        std::vector<FileOp> ops;
        std::string body;  // after the two opening lines
    } cases[] = {
        {"nothing", {}, ""},
        {"copy without a parent folder", {FileOp::Copy{"a", "b"}}, "/usr/bin/ditto 'a' 'b'\n"},
        {"run without arguments", {FileOp::Run{"/p/q", {}}}, "'/p/q'\n"},
        {"quotes in every value",
         {FileOp::Copy{"/s/it's", "/d/o'k/it's"}, FileOp::Run{"/x'y", {"a'b", ""}}},
         "/bin/mkdir -p '/d/o'\\''k'\n/usr/bin/ditto '/s/it'\\''s' '/d/o'\\''k/it'\\''s'\n'/x'\\''y' 'a'\\''b' ''\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(admin_script(c.ops, ""), "#!/bin/sh\nset -e\n" + c.body) << c.name;
}

TEST(AdminAppleScript, EscapesThePathForAnAppleScriptString) {
    const std::string before = "do shell script \"/bin/sh \" & quoted form of \"";
    const std::string after =
        "\" with prompt \"Corvane needs your password to install into system folders.\" with administrator privileges";
    const struct {
        std::string path;
        std::string escaped;
    } cases[] = {
        {"/tmp/corvane-admin-a1/corvane-install.sh", "/tmp/corvane-admin-a1/corvane-install.sh"},
        {"/tmp/say \"hi\"/s.sh", "/tmp/say \\\"hi\\\"/s.sh"},
        {"/tmp/back\\slash/s.sh", "/tmp/back\\\\slash/s.sh"},
        {"/tmp/\\\"/s.sh", "/tmp/\\\\\\\"/s.sh"},  // backslashes first, then quotes
        {"/tmp/it's/s.sh", "/tmp/it's/s.sh"},
    };
    for (const auto& c : cases) EXPECT_EQ(admin_applescript(c.path), before + c.escaped + after) << c.path;
}

}  // namespace
}  // namespace corvane
