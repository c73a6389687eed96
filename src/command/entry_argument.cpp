#include "command/entry_argument.h"

#include "records/catalog_values.h"

namespace corvane {

Argument<AppEntry> parse_entry_argument(const CommandCall& call) {
    auto entry = read_argument<AppEntry>(call, "entry");
    if (!entry) return entry;
    // Every command that acts on an entry reads it here, so nothing touches a file before its
    // catalog values are known to stay where they belong.
    if (auto safe = check_catalog_values(*entry); !safe) return std::unexpected(error_text(std::move(safe.error())));
    return entry;
}

}  // namespace corvane
