/*
 * Opens a SQLite or PostgreSQL database behind bounded connection pools and reads typed values out
 * of result rows. Database::open picks the engine from the location, then connects once.
 * Pool::take hands out an idle connection, or opens a new one while fewer than the pool size are
 * open, and waits otherwise. give_back keeps or drops the connection, and both keep the open count
 * in step under one mutex. query borrows from the main pool, while read uses the reader pool where
 * reads run in place.
 */
#include "storage/database.h"

#include <algorithm>
#include <thread>

#include "storage/postgresql_database.h"
#include "storage/sqlite_database.h"

namespace corvane::server {

bool Row::is_null(std::size_t column) const {
    return std::holds_alternative<std::nullptr_t>(values_.at(column));
}

// A mismatched type reads as zero rather than failing, so a null and a stored 0 look alike here;
// optional_integer tells them apart.
std::int64_t Row::integer(std::size_t column) const {
    const auto* value = std::get_if<std::int64_t>(&values_.at(column));
    return value ? *value : 0;
}

std::optional<std::int64_t> Row::optional_integer(std::size_t column) const {
    if (const auto* value = std::get_if<std::int64_t>(&values_.at(column))) return *value;
    return std::nullopt;
}

const std::string& Row::text(std::size_t column) const {
    // The static empty string lets a reference be returned even when the column holds no text.
    static const std::string empty;
    const auto* value = std::get_if<std::string>(&values_.at(column));
    return value ? *value : empty;
}

bool is_postgresql_location(std::string_view location) {
    return location.starts_with("postgresql://") || location.starts_with("postgres://");
}

Result<std::shared_ptr<Database>> Database::open(const std::string& location, std::size_t pool_size) {
    auto factory = is_postgresql_location(location) ? postgresql_connections(location)
                                                    : sqlite_connections(location);
    if (!factory) return std::unexpected(factory.error());
    auto database = std::make_shared<Database>(std::move(*factory), pool_size);
    // Connect once now, so a wrong address or an unreadable file is reported at start.
    if (auto first = database->borrow(); !first) return std::unexpected(first.error());
    return database;
}

// hardware_concurrency may answer 0 when unknown, so max keeps at least one reader.
std::size_t Database::default_read_pool_size() { return std::max(1u, std::thread::hardware_concurrency()); }

Database::Database(std::unique_ptr<ConnectionFactory> factory, std::size_t pool_size, std::size_t read_pool_size)
    : factory_(std::move(factory)), pool_(pool_size), readers_(read_pool_size) {}

Result<std::unique_ptr<Connection>> Database::Pool::take(
    const std::function<Result<std::unique_ptr<Connection>>()>& connect) {
    {
        std::unique_lock lock(mutex_);
        // With size 8 and all 8 open and busy, the caller blocks here until give_back or a failed
        // connect notifies.
        returned_.wait(lock, [&] { return !idle_.empty() || open_ < size_; });
        if (!idle_.empty()) {
            auto connection = std::move(idle_.back());
            idle_.pop_back();
            return connection;
        }
        // The slot is reserved under the lock before connecting, so concurrent callers cannot
        // together open more than the pool size.
        ++open_;
    }
    // Connecting can take a while (a PostgreSQL server across the network); others may take
    // idle connections meanwhile.
    auto connection = connect();
    // A failed connect frees its reserved slot and wakes one waiter, which may then try connecting
    // itself.
    if (!connection) {
        std::lock_guard lock(mutex_);
        --open_;
        returned_.notify_one();
    }
    return connection;
}

void Database::Pool::give_back(std::unique_ptr<Connection> connection, bool reusable) {
    std::lock_guard lock(mutex_);
    // A connection that lost its link, or whose lease was closed, is dropped and its slot freed.
    if (reusable && connection->usable())
        idle_.push_back(std::move(connection));
    else
        --open_;
    returned_.notify_one();
}

Result<Database::Lease> Database::borrow() {
    auto connection = pool_.take([this] { return factory_->connect(); });
    if (!connection) return std::unexpected(connection.error());
    return Lease(pool_, std::move(*connection));
}

Result<Database::Lease> Database::borrow_reader() {
    auto connection = readers_.take([this]() -> Result<std::unique_ptr<Connection>> {
        auto connected = factory_->connect();
        if (!connected) return connected;
        // A statement that would write fails instead of taking the write lock on a thread that
        // must not wait.
        if (auto set = (*connected)->execute_script("PRAGMA query_only = ON"); !set)
            return std::unexpected(set.error());
        return connected;
    });
    if (!connection) return std::unexpected(connection.error());
    return Lease(readers_, std::move(*connection));
}

Result<Rows> Database::read(std::string_view sql, const std::vector<SqlValue>& parameters) {
    // On PostgreSQL a read borrows from the main pool exactly as query does.
    if (!reads_in_place()) return query(sql, parameters);
    auto lease = borrow_reader();
    if (!lease) return std::unexpected(lease.error());
    return (**lease).query(sql, parameters);
}

Result<Rows> Database::query(std::string_view sql, const std::vector<SqlValue>& parameters) {
    auto lease = borrow();
    if (!lease) return std::unexpected(lease.error());
    return (**lease).query(sql, parameters);
}

}  // namespace corvane::server
