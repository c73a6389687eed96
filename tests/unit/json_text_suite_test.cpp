// The strict text reader against the public JSON parsing suite: y_ files parse, n_ files are
// refused, i_ files may go either way but must return.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/json_text.h"

namespace corvane::json {
namespace {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each entry of the suite folder is parsed once. A file named y_ must parse and an n_ file must be
// refused. Any other file, such as i_ files, has no expectation on the outcome; it only has to
// come back with an error offset inside its text when refused.
TEST(JsonTextSuite, AcceptsValidRefusesInvalidSurvivesTheRest) {
    // The data folder comes from the CORVANE_TESTDATA_DIR build definition. The directory
    // assertion makes a missing suite fail loudly instead of looping over nothing.
    const std::filesystem::path folder = std::filesystem::path(CORVANE_TESTDATA_DIR) / "json-test-suite/test_parsing";
    ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const auto name = entry.path().filename().string();
        const auto text = read_file(entry.path());
        TextNode root;
        TextError error;
        // Fresh root and error objects are made for each file, so nothing from an earlier parse
        // can leak into this file's result or message.
        const bool parsed = parse_text(text, root, error);
        if (name.starts_with("y_")) {
            EXPECT_TRUE(parsed) << name << ": " << error.message;
        } else if (name.starts_with("n_")) {
            EXPECT_FALSE(parsed) << name;
        }
        // An offset equal to text.size() is allowed, because an error found at the very end of the
        // input, such as in truncated text, points just past the last byte.
        if (!parsed) {
            EXPECT_LE(error.offset, text.size()) << name;
        }
        ++files;
    }
    // The count guards against a nearly empty or wrong folder letting the loop pass without
    // checking anything.
    EXPECT_GT(files, 300);
}

TEST(JsonText, NestingIsCappedWithACleanError) {
    TextNode root;
    TextError error;
    // The limit written out, not read from the reader: a test that followed it would pass
    // whatever it became.
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // Depth 128 is the deepest nesting accepted, and one more level is refused. Both sides of the
    // boundary are pinned here.
    EXPECT_TRUE(parse_text(nested(128), root, error)) << error.message;
    EXPECT_FALSE(parse_text(nested(129), root, error));
    EXPECT_EQ(error.message, "recursion limit exceeded");

    // The 100000 unclosed brackets must be refused at the depth limit rather than by running out
    // of input. The offset lands on the 129th bracket, byte offset 128, which position_suffix
    // reports as column 129.
    std::string deeper(100000, '[');
    EXPECT_FALSE(parse_text(deeper, root, error));
    EXPECT_EQ(error.message, "recursion limit exceeded");
    EXPECT_EQ(position_suffix(deeper, error.offset), " at line 1 column 129");
}

TEST(JsonText, RefusesInvalidUtf8AndLoneSurrogates) {
    TextNode root;
    TextError error;
    EXPECT_FALSE(parse_text("\"\xff\"", root, error));
    EXPECT_FALSE(parse_text(R"("\ud800")", root, error));
    EXPECT_TRUE(parse_text(R"("\ud83d\ude00")", root, error));
    EXPECT_EQ(root.text, "\xF0\x9F\x98\x80");
}

TEST(JsonText, KeepsRepeatedKeysInOrder) {
    TextNode root;
    TextError error;
    // Keys and values are kept as parallel lists in source order, so the repeated "a" stays a
    // separate third pair with value 3. It is not merged into the first pair.
    ASSERT_TRUE(parse_text(R"({"a":1,"b":2,"a":3})", root, error));
    ASSERT_EQ(root.keys.size(), 3u);
    EXPECT_EQ(root.keys[2].first, "a");
    EXPECT_EQ(root.items[2].unsigned_integer, 3u);
}

}  // namespace
}  // namespace corvane::json
