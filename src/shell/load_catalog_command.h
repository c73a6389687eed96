// The load_catalog command: the page's view of the catalog load, kept out of the catalog code so
// that code serves programs without a page.
#pragma once

#include "command/command.h"

namespace corvane {

CommandAnswer load_catalog(const CommandCall& call);

}  // namespace corvane
