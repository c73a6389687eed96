#include "storage/postgresql_database.h"

namespace corvane::server {

Result<std::unique_ptr<ConnectionFactory>> postgresql_connections(const std::string&) {
    return std::unexpected(Error("This server was built without PostgreSQL"));
}

}  // namespace corvane::server
