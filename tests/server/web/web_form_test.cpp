// Form bodies and the paths a sign-in may return to.
#include <gtest/gtest.h>

#include "web/form.h"

namespace corvane::server::web {
namespace {

TEST(FormTest, DecodesFieldsAsBrowsersSendThem) {
    // Percent escapes and + decode, and a name without = still counts as present. Of two email
    // fields the first wins, and a broken escape such as %zz or a cut-off %4 is kept as written.
    const Form form = Form::parse("email=ada%40example.com&note=two+words%21&empty=&bare&email=second&bad=%zz%4");
    EXPECT_EQ(form["email"], "ada@example.com");
    EXPECT_EQ(form["note"], "two words!");
    EXPECT_EQ(form["empty"], "");
    EXPECT_TRUE(form.has("bare"));
    EXPECT_EQ(form["bad"], "%zz%4");
    EXPECT_EQ(form["missing"], "");
    EXPECT_FALSE(form.has("missing"));
}

TEST(FormTest, ReturnsOnlyToPathsOnThisSite) {
    const struct {
        const char* path;
        bool local;
    } cases[] = {
        {"/", true},
        {"/device?code=ABCD-EFGH", true},
        {"/admin", true},
        {"//evil.example/", false},
        {"/\\evil.example", false},
        {"https://evil.example/", false},
        {"admin", false},
        {"", false},
        {"/a\r\nSet-Cookie: x=y", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_local_path(c.path), c.local) << c.path;
}

}  // namespace
}  // namespace corvane::server::web
