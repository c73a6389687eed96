// Adding an included catalog document to the catalog that names it.
#pragma once

#include "records/catalog_records.h"

namespace corvane {

// Appends the stages and apps of `second` whose ids `first` does not have yet (the first of
// equal ids wins, within `second` too). `first` keeps its schema, suite and includes.
void merge_catalog(Catalog& first, Catalog&& second);

}  // namespace corvane
