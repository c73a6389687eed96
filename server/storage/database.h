// The one small interface the account server's storage speaks, whichever engine holds the data:
// connections, statements whose values are always bound (never pasted into the SQL text), and
// transactions, with a pool that lets several threads use one database at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "support/error.h"

namespace corvane::server {

// A bound parameter or a column value. Flags are stored as the integers 0 and 1, times as whole
// seconds since 1970, so both engines hold the same values.
using SqlValue = std::variant<std::nullptr_t, std::int64_t, std::string>;

class Row {
public:
    explicit Row(std::vector<SqlValue> values) : values_(std::move(values)) {}

    std::size_t size() const { return values_.size(); }
    bool is_null(std::size_t column) const;
    // 0 for a null or text column.
    std::int64_t integer(std::size_t column) const;
    bool flag(std::size_t column) const { return integer(column) != 0; }
    std::optional<std::int64_t> optional_integer(std::size_t column) const;
    // "" for a null or integer column.
    const std::string& text(std::size_t column) const;

private:
    std::vector<SqlValue> values_;
};

using Rows = std::vector<Row>;

enum class Dialect { sqlite, postgresql };

// One open connection. It is used by one thread at a time; the pool below hands it out.
class Connection {
public:
    virtual ~Connection() = default;
    virtual Dialect dialect() const = 0;

    // Runs one statement. Parameters are written $1, $2, … in the SQL text in both dialects and
    // are bound as values. Statements that change rows and need to know which use RETURNING.
    [[nodiscard]] virtual Result<Rows> query(std::string_view sql, const std::vector<SqlValue>& parameters = {}) = 0;
    // Runs statements that take no parameters, such as a schema change.
    [[nodiscard]] virtual Status execute_script(std::string_view sql) = 0;

    // A transaction that will write: SQLite takes the write lock at once, so two writers never
    // deadlock on upgrading a read lock, and PostgreSQL begins at its default isolation.
    [[nodiscard]] virtual Status begin() = 0;
    [[nodiscard]] virtual Status commit() = 0;
    [[nodiscard]] virtual Status rollback() = 0;

    // False once the link to the server is lost; the pool then drops the connection.
    virtual bool usable() const { return true; }
};

// Opens new connections for the pool.
class ConnectionFactory {
public:
    virtual ~ConnectionFactory() = default;
    virtual Dialect dialect() const = 0;
    [[nodiscard]] virtual Result<std::unique_ptr<Connection>> connect() = 0;
};

// A database behind a bounded pool of connections. Safe to use from several threads at once:
// each call borrows one connection for its duration and waits when all are busy.
class Database {
public:
    static constexpr std::size_t default_pool_size = 8;

    // `location` "postgresql://…" or "postgres://…" is a PostgreSQL connection address; anything
    // else is the path of a SQLite file, created with mode 0600 when missing.
    [[nodiscard]] static Result<std::shared_ptr<Database>> open(const std::string& location,
                                                                std::size_t pool_size = default_pool_size);

    Database(std::unique_ptr<ConnectionFactory> factory, std::size_t pool_size);
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    Dialect dialect() const { return factory_->dialect(); }

    // Runs `work(Connection&)`, which returns a Result, inside one transaction: committed when
    // it returns a value, rolled back when it returns an error.
    template <class Work>
    [[nodiscard]] auto transaction(Work&& work) -> decltype(work(std::declval<Connection&>())) {
        auto lease = borrow();
        if (!lease) return std::unexpected(lease.error());
        Connection& connection = **lease;
        if (auto begun = connection.begin(); !begun) return std::unexpected(begun.error());
        auto result = work(connection);
        // The error to report is the one that ended the transaction; a connection that could not
        // roll back may still be inside it, so it is closed rather than lent out again.
        if (!result) {
            if (!connection.rollback()) lease->close();
            return result;
        }
        if (auto committed = connection.commit(); !committed) {
            if (!connection.rollback()) lease->close();
            return std::unexpected(committed.error());
        }
        return result;
    }

    // One statement on its own, committed by itself.
    [[nodiscard]] Result<Rows> query(std::string_view sql, const std::vector<SqlValue>& parameters = {});

    // Whether `read` answers without waiting on a lock or the network, so that an event loop's
    // thread may call it: true on SQLite, whose readers in write-ahead logging never wait for
    // the writer.
    bool reads_in_place() const { return dialect() == Dialect::sqlite; }
    // One statement that only reads. Where reads run in place it runs on a connection of the
    // calling thread's own, kept for that thread with its prepared statements and set to refuse
    // writes; a thread that reads often then never queues at the pool. Elsewhere it borrows from
    // the pool as `query` does. Each read sees everything committed before it began.
    [[nodiscard]] Result<Rows> read(std::string_view sql, const std::vector<SqlValue>& parameters = {});

private:
    class Lease {
    public:
        Lease(Database& owner, std::unique_ptr<Connection> connection)
            : owner_(&owner), connection_(std::move(connection)) {}
        Lease(Lease&& other) noexcept = default;
        Lease& operator=(Lease&&) = delete;
        ~Lease() {
            if (owner_ && connection_) owner_->give_back(std::move(connection_), reusable_);
        }
        Connection& operator*() const { return *connection_; }
        // The connection goes when the lease ends instead of back to the pool.
        void close() { reusable_ = false; }

    private:
        Database* owner_;
        std::unique_ptr<Connection> connection_;
        bool reusable_ = true;
    };

    [[nodiscard]] Result<Lease> borrow();
    void give_back(std::unique_ptr<Connection> connection, bool reusable);

    std::unique_ptr<ConnectionFactory> factory_;
    const std::size_t pool_size_;
    std::mutex mutex_;
    std::condition_variable returned_;
    std::vector<std::unique_ptr<Connection>> idle_;
    std::size_t open_ = 0;

    [[nodiscard]] Result<Connection*> own_connection();
    std::mutex own_mutex_;
    // The threads' own read connections, one per thread that reads in place; they close with
    // the database.
    std::vector<std::shared_ptr<Connection>> own_;
};

// Whether a --database value names a PostgreSQL server rather than a SQLite file.
bool is_postgresql_location(std::string_view location);

}  // namespace corvane::server
