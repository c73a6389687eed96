// The `entry` argument of the commands that act on one tool.
#pragma once

#include "command/arguments.h"
#include "records/catalog_records.h"

namespace corvane {

// The AppEntry (or part entry) under the key "entry", read by the catalog's record rules, with
// its file and folder values checked (check_catalog_values): an unsafe one is the failure.
Argument<AppEntry> parse_entry_argument(const CommandCall& call);

}  // namespace corvane
