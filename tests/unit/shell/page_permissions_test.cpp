/*
 * Tests three checks on text from the page: whether an address belongs to the launcher's own page,
 * whether an origin string is exactly that page's origin, and which addresses the page may hand to
 * the system to open. Each table lists inputs with the expected answer, including look-alike
 * hosts, other schemes and empty text.
 */
#include "shell/page_permissions.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(PagePermissions, OwnPageAddresses) {
    const std::pair<std::string_view, bool> cases[] = {
        {"corvane://app/index.html", true},
        {"corvane://app/", true},
        {"corvane://app", true},
        {"corvane://app?x=1", true},
        {"corvane://application/index.html", false},  // another host that merely starts alike
        {"corvane://other/index.html", false},
        {"corvane-ipc://localhost/get_context", false},
        {"https://app/index.html", false},
        {"file:///index.html", false},
        {"about:blank", false},
        {"", false},
    };
    // The host must be exactly "app" under the corvane scheme. A query after the bare host still
    // counts, but a longer host or the IPC scheme does not.
    for (const auto& [uri, own] : cases) EXPECT_EQ(is_own_page_address(uri), own) << uri;
}

TEST(PagePermissions, OwnPageOrigin) {
    EXPECT_TRUE(is_own_page_origin("corvane://app"));
    // Origins are compared as whole strings, so a trailing slash, the "null" origin and the empty
    // string are all refused.
    for (std::string_view other : {"null", "", "corvane://app/", "corvane://evil", "https://corvane.example"}) {
        EXPECT_FALSE(is_own_page_origin(other)) << other;
    }
}

TEST(PagePermissions, PageMayOpenOnlyWebAddresses) {
    const std::pair<std::string_view, bool> cases[] = {
        {"https://corvane.example/", true},
        {"http://corvane.example/x?y", true},
        {"HTTPS://corvane.example/", true},
        {"mailto:team@corvane.example", true},
        {"tel:+15551234", true},
        {"file:///etc/passwd", false},
        {"/Applications/Tool.app", false},
        {"~/Downloads", false},
        {"javascript:alert(1)", false},
        {"ftp://corvane.example/", false},
        {"https:corvane.example", false},
        {"", false},
    };
    // Schemes are compared without regard to case. http and https need "//" after the colon, and
    // mailto and tel are allowed. Other schemes and plain paths are refused.
    for (const auto& [url, allowed] : cases) EXPECT_EQ(may_open_web_address(url), allowed) << url;
}

}  // namespace
}  // namespace corvane
