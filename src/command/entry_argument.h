// The `entry` argument of the commands that act on one tool.
#pragma once

#include "command/arguments.h"
#include "command/command.h"
#include "records/catalog_records.h"

namespace corvane {

// The AppEntry (or part entry) under the key "entry", read by the catalog's record rules, with
// its file and folder values checked (check_catalog_values): an unsafe one is the failure.
Argument<AppEntry> parse_entry_argument(const CommandCall& call);

// The answer of `body` for the call's entry; an entry that does not read is the answer.
template <class Body>
CommandAnswer with_entry(const CommandCall& call, Body&& body) {
    auto entry = parse_entry_argument(call);
    if (!entry) return std::unexpected(std::move(entry.error()));
    return std::forward<Body>(body)(*entry);
}

}  // namespace corvane
