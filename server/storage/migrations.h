// The account database's schema, as numbered steps applied in order at start. A step, once
// released, is never edited: a change to the schema is a new step.
#pragma once

#include "storage/database.h"

namespace corvane::server {

// The number of the newest step this program knows.
int latest_schema_version();

// Brings the database up to the newest step, each step in its own transaction with its version
// recorded, so a step is applied whole or not at all. Servers starting at once on one
// PostgreSQL database take turns. A database written by a newer server is refused untouched.
[[nodiscard]] Status migrate(Database& database);

}  // namespace corvane::server
