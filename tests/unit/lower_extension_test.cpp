#include "install/lower_extension.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(LowerExtension, ExtensionOfTheLastNameLowerCased) {
    const struct {
        std::string path;
        std::string extension;
    } cases[] = {
        {"Setup.PKG", "pkg"},
        {"/tmp/x/Tool.dmg", "dmg"},
        {"archive.tar.gz", "gz"},
        {"/downloads/Plugin.VST3/", "vst3"},
        {"README", ""},
        {".DS_Store", ""},
        {"/a.b/README", ""},
        {"..x", "x"},
        {"name.", ""},
        {"..", ""},
        {"", ""},
        {"Tool.ZİP", "zi̇p"},      // full lower-casing: İ becomes i and a combining dot
        {"Bad.\xff\xfe", ""},       // not UTF-8: no extension
        {"\xff.zip", "zip"},        // only the extension has to be text
    };
    for (const auto& c : cases) EXPECT_EQ(lower_extension(c.path), c.extension) << c.path;
}

}  // namespace
}  // namespace corvane
