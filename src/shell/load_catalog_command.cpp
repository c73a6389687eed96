/*
 * Exposes the catalog load as a command, turning its result into the answer.
 */
#include "shell/load_catalog_command.h"

#include "catalog/load_catalog.h"
#include "command/answers.h"

namespace corvane {

CommandAnswer load_catalog(const CommandCall&) { return answer_result(load_catalog()); }

}  // namespace corvane
