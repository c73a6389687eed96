// The catalog built into the program: its main document with the second merged in.
#pragma once

#include "records/catalog_records.h"
#include "support/error.h"

namespace corvane {

// Fails with the reading error of the main document; a second document that does not read is
// left out.
[[nodiscard]] Result<Catalog> bundled_catalog();

}  // namespace corvane
