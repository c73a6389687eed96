/*
 * Reads the required "entry" argument as an AppEntry by the record rules.
 */
#include "command/entry_argument.h"

namespace corvane {

Argument<AppEntry> parse_entry_argument(const CommandCall& call) { return read_argument<AppEntry>(call, "entry"); }

}  // namespace corvane
