/*
 * Checks shell_quote against a table. Each result is the input inside single quotes, with every
 * embedded quote turned into '\'' (close, escaped quote, reopen). Shell characters, newlines and
 * raw bytes pass through unchanged, and an empty input gives ''.
 */
#include "install/shell_quote.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(ShellQuote, WrapsInSingleQuotesAndSplicesQuotesOut) {
    const struct {
        std::string value;
        std::string quoted;
    } cases[] = {
        {"/Applications/Corvane/Tool.app", "'/Applications/Corvane/Tool.app'"},
        {"/Users/a/it's", "'/Users/a/it'\\''s'"},
        {"a'b", "'a'\\''b'"},
        {"''", "''\\'''\\'''"},
        {"", "''"},
        {"$HOME `id` \"x\" \\ ; *", "'$HOME `id` \"x\" \\ ; *'"},
        {"line\nbreak", "'line\nbreak'"},
        {"caf\xff", "'caf\xff'"},  // a name's bytes stay the name's bytes
    };
    for (const auto& c : cases) EXPECT_EQ(shell_quote(c.value), c.quoted) << c.value;
}

}  // namespace
}  // namespace corvane
