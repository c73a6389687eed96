// SQLite behind the storage interface: the embedded default, one file beside the server.
#pragma once

#include <memory>
#include <string>

#include "storage/database.h"

namespace corvane::server {

// Connections to the SQLite file at `path`. The file is created with mode 0600 when missing and
// switched to write-ahead logging, so readers never wait for the writer; every connection waits
// for a busy lock instead of failing at once.
[[nodiscard]] Result<std::unique_ptr<ConnectionFactory>> sqlite_connections(const std::string& path);

}  // namespace corvane::server
