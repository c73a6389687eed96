// PostgreSQL behind the storage interface, for several server instances sharing one user base.
#pragma once

#include <memory>
#include <string>

#include "storage/database.h"

namespace corvane::server {

// Connections to the PostgreSQL server named by the address `url` ("postgresql://…").
[[nodiscard]] Result<std::unique_ptr<ConnectionFactory>> postgresql_connections(const std::string& url);

}  // namespace corvane::server
