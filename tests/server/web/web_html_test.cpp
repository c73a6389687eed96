// Templates: text is escaped wherever it lands; only our own markup passes as it is.
#include <gtest/gtest.h>

#include "web/html.h"

namespace corvane::server::web {
namespace {

TEST(HtmlTest, EscapesEveryCharacterThatCanEndTextOrAnAttribute) {
    // All five of < > & " and ' are escaped, so text can sit between tags or inside either kind of
    // quoted attribute. Non-ASCII letters pass unchanged.
    EXPECT_EQ(escape("<b onclick='x'>\"Tom & Jerry\"</b>").markup,
              "&lt;b onclick=&#39;x&#39;&gt;&quot;Tom &amp; Jerry&quot;&lt;/b&gt;");
    EXPECT_EQ(escape("plain é text").markup, "plain é text");
}

TEST(HtmlTest, FillsHolesWithEscapedTextAndOwnMarkupAsItIs) {
    // A {{block}} becomes its own template, named outer.inner (here list.row). It is cut out of
    // its parent together with the line break after {{end}}.
    auto templates = Templates::parse({{"page", "<p title=\"{{note}}\">{{body}}</p>{{rows}}"},
                                       {"list", "{{block row}}<li>{{name}}</li>\n{{end}}\n<ul>{{items}}</ul>"}});
    ASSERT_TRUE(templates);
    auto row = templates->render("list.row", {{"name", std::string("<script>")}});
    ASSERT_TRUE(row);
    EXPECT_EQ(row->markup, "<li>&lt;script&gt;</li>\n");
    // A rendered row is Html, so it fills {{items}} as it is; only std::string values are escaped.
    auto list = templates->render("list", {{"items", *row}});
    ASSERT_TRUE(list);
    EXPECT_EQ(list->markup, "<ul><li>&lt;script&gt;</li>\n</ul>");
    auto page = templates->render(
        "page", {{"note", std::string("\" onmouseover=\"x")}, {"body", std::string("a & b")}, {"rows", Html{"<hr>"}}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->markup, "<p title=\"&quot; onmouseover=&quot;x\">a &amp; b</p><hr>");
}

TEST(HtmlTest, RefusesBrokenTemplatesAndMissingValues) {
    const struct {
        const char* name;
        const char* text;
    } broken[] = {
        {"an open hole", "<p>{{name</p>"},
        {"a block never ended", "{{block a}}<p>"},
        {"an end without a block", "<p>{{end}}"},
        {"a block inside a block", "{{block a}}{{block b}}{{end}}{{end}}"},
    };
    for (const auto& c : broken) EXPECT_FALSE(Templates::parse({{"t", c.text}})) << c.name;

    auto templates = Templates::parse({{"t", "<p>{{name}}</p>"}});
    ASSERT_TRUE(templates);
    // Rendering fails when a hole has no value, and when no template has the asked name.
    EXPECT_FALSE(templates->render("t", {}));
    EXPECT_FALSE(templates->render("other", {{"name", std::string("x")}}));
}

}  // namespace
}  // namespace corvane::server::web
