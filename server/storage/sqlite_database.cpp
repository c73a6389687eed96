#include "storage/sqlite_database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "support/os_error.h"

namespace corvane::server {
namespace {

// Long enough for a loaded machine's queue of writers; a lock held longer is a fault to report.
constexpr int busy_timeout_ms = 30'000;

Error sqlite_error(sqlite3* db, std::string_view what) {
    return Error::with_cause(std::string(what), db ? sqlite3_errmsg(db) : "out of memory");
}

class SqliteConnection final : public Connection {
public:
    explicit SqliteConnection(sqlite3* db) : db_(db) {}
    ~SqliteConnection() override {
        for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
        sqlite3_close_v2(db_);
    }

    Dialect dialect() const override { return Dialect::sqlite; }

    [[nodiscard]] Result<Rows> query(std::string_view sql, const std::vector<SqlValue>& parameters) override {
        auto prepared = prepare(sql);
        if (!prepared) return std::unexpected(prepared.error());
        sqlite3_stmt* statement = *prepared;
        // Reset even when a step fails, so the cached statement can be used again.
        struct Reset {
            sqlite3_stmt* statement;
            ~Reset() {
                sqlite3_reset(statement);
                sqlite3_clear_bindings(statement);
            }
        } reset{statement};

        if (auto bound = bind(statement, parameters); !bound) return std::unexpected(bound.error());
        Rows rows;
        const int columns = sqlite3_column_count(statement);
        for (;;) {
            const int step = sqlite3_step(statement);
            if (step == SQLITE_DONE) break;
            if (step != SQLITE_ROW) return std::unexpected(sqlite_error(db_, "The database refused a statement"));
            std::vector<SqlValue> values;
            values.reserve(columns);
            for (int c = 0; c < columns; ++c) {
                switch (sqlite3_column_type(statement, c)) {
                case SQLITE_NULL: values.emplace_back(nullptr); break;
                case SQLITE_INTEGER: values.emplace_back(std::int64_t{sqlite3_column_int64(statement, c)}); break;
                default: {
                    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
                    values.emplace_back(std::string(text ? text : "", sqlite3_column_bytes(statement, c)));
                }
                }
            }
            rows.emplace_back(std::move(values));
        }
        return rows;
    }

    [[nodiscard]] Status execute_script(std::string_view sql) override {
        char* message = nullptr;
        if (sqlite3_exec(db_, std::string(sql).c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            Error error = Error::with_cause("The database refused a statement", message ? message : "unknown error");
            sqlite3_free(message);
            return std::unexpected(error);
        }
        return {};
    }

    [[nodiscard]] Status begin() override { return execute_script("BEGIN IMMEDIATE"); }
    [[nodiscard]] Status commit() override { return execute_script("COMMIT"); }
    [[nodiscard]] Status rollback() override {
        if (sqlite3_get_autocommit(db_)) return {};  // SQLite already rolled back on its own.
        return execute_script("ROLLBACK");
    }

private:
    [[nodiscard]] Result<sqlite3_stmt*> prepare(std::string_view sql) {
        if (auto found = statements_.find(sql); found != statements_.end()) return found->second;
        std::string key(sql);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v3(db_, key.data(), static_cast<int>(key.size()), SQLITE_PREPARE_PERSISTENT,
                               &statement, nullptr) != SQLITE_OK)
            return std::unexpected(sqlite_error(db_, "The database refused a statement"));
        statements_.emplace(std::move(key), statement);
        return statement;
    }

    // Parameters are named $1, $2, … as PostgreSQL writes them; SQLite numbers named parameters
    // in order of first appearance, so each is looked up by its name.
    [[nodiscard]] Status bind(sqlite3_stmt* statement, const std::vector<SqlValue>& parameters) {
        if (sqlite3_bind_parameter_count(statement) != static_cast<int>(parameters.size()))
            return std::unexpected(Error("The database refused a statement")
                                       .context("The statement's parameters do not match its values"));
        for (std::size_t i = 0; i < parameters.size(); ++i) {
            const std::string name = "$" + std::to_string(i + 1);
            const int index = sqlite3_bind_parameter_index(statement, name.c_str());
            if (index == 0)
                return std::unexpected(Error::with_cause("The database refused a statement", "no parameter " + name));
            int rc = SQLITE_OK;
            if (const auto* integer = std::get_if<std::int64_t>(&parameters[i]))
                rc = sqlite3_bind_int64(statement, index, *integer);
            else if (const auto* text = std::get_if<std::string>(&parameters[i]))
                rc = sqlite3_bind_text(statement, index, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
            else
                rc = sqlite3_bind_null(statement, index);
            if (rc != SQLITE_OK) return std::unexpected(sqlite_error(db_, "The database refused a statement"));
        }
        return {};
    }

    // Found by the statement's text as given, without copying it first.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };

    sqlite3* db_;
    std::unordered_map<std::string, sqlite3_stmt*, TextHash, std::equal_to<>> statements_;
};

class SqliteFactory final : public ConnectionFactory {
public:
    explicit SqliteFactory(std::string path) : path_(std::move(path)) {}
    Dialect dialect() const override { return Dialect::sqlite; }

    [[nodiscard]] Result<std::unique_ptr<Connection>> connect() override {
        sqlite3* db = nullptr;
        // No mutex of SQLite's own: the pool gives each connection to one thread at a time.
        const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
        if (sqlite3_open_v2(path_.c_str(), &db, flags, nullptr) != SQLITE_OK) {
            Error error = sqlite_error(db, "Couldn't open the database " + path_);
            sqlite3_close_v2(db);
            return std::unexpected(error);
        }
        auto connection = std::make_unique<SqliteConnection>(db);
        sqlite3_busy_timeout(db, busy_timeout_ms);
        sqlite3_extended_result_codes(db, 1);
        // Write-ahead logging lets readers go on while one writer commits; it stays set in the
        // file. Foreign keys are off by default in SQLite and must be turned on per connection.
        if (auto set = connection->execute_script("PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON;"); !set)
            return std::unexpected(Error::caused_by("Couldn't open the database " + path_, set.error()));
        return connection;
    }

private:
    std::string path_;
};

}  // namespace

Result<std::unique_ptr<ConnectionFactory>> sqlite_connections(const std::string& path) {
    // SQLite counts the memory it takes under one lock of the whole process, which threads
    // reading at once queue on; nothing here reads the counts. The setting can only be made
    // before SQLite's first use, and is left as it is after that.
    static std::once_flag uncounted;
    std::call_once(uncounted, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
    // SQLite would create the file with the process's umask; accounts and token hashes are for
    // this server's eyes only. Its journal files take the same mode as the database file.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::unexpected(Error::caused_by("Couldn't open the database " + path, os_error(errno)));
    ::close(fd);
    return std::make_unique<SqliteFactory>(path);
}

}  // namespace corvane::server
