// The `entry` argument of the commands that act on one tool.
#pragma once

#include "command/arguments.h"
#include "command/command.h"
#include "records/catalog_records.h"
#include "records/catalog_values.h"

namespace corvane {

// The AppEntry (or part entry) under the key "entry", read by the catalog's record rules.
Argument<AppEntry> parse_entry_argument(const CommandCall& call);

// The answer of `body` for the call's entry as it reads, values unchecked. For commands that
// only test whether paths exist, or that act on paths the registry recorded, so that one odd
// value never hides a card's status or keeps an install from being removed; they check any
// catalog value they do act on themselves.
template <class Body>
CommandAnswer with_unchecked_entry(const CommandCall& call, Body&& body) {
    auto entry = parse_entry_argument(call);
    if (!entry) return std::unexpected(std::move(entry.error()));
    return std::forward<Body>(body)(*entry);
}

// The answer of `body` for the call's entry, its file and folder values checked first
// (check_catalog_values): an entry that does not read, or holds an unsafe value, is the answer.
// For commands that install or open what the catalog's values name.
template <class Body>
CommandAnswer with_entry(const CommandCall& call, Body&& body) {
    return with_unchecked_entry(call, [&](const AppEntry& entry) -> CommandAnswer {
        if (auto safe = check_catalog_values(entry); !safe) return std::unexpected(error_text(std::move(safe.error())));
        return std::forward<Body>(body)(entry);
    });
}

}  // namespace corvane
