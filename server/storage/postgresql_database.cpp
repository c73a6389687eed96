/*
 * Runs the storage interface's statements on PostgreSQL through libpq. PostgresqlFactory::connect
 * opens a connection from the address and gives it to a PostgresqlConnection, which owns it until
 * destroyed. Each query first goes through prepare, which keeps one server-side prepared statement
 * per SQL text. The statement then runs with its parameters sent as text, and rows_of turns the
 * text results back into integers, strings and nulls. A failure becomes an Error whose cause is
 * libpq's message, trimmed of trailing line breaks and spaces.
 */
#include "storage/postgresql_database.h"

#include <libpq-fe.h>

#include <charconv>
#include <unordered_map>

namespace corvane::server {
namespace {

// Type numbers from PostgreSQL's catalog (pg_type), fixed since long before version 10.
constexpr Oid bool_type = 16;
constexpr Oid int8_type = 20;
constexpr Oid int2_type = 21;
constexpr Oid int4_type = 23;
constexpr Oid text_type = 25;

// libpq ends its texts with a line break; the error chain joins its own.
std::string trimmed(const char* text) {
    // A null pointer counts as empty. For example "ERROR:  x\n" becomes "ERROR:  x", and an empty
    // or all-blank text becomes "unknown error".
    std::string s = text ? text : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s.empty() ? "unknown error" : s;
}

// With PgResult, PQclear runs on every early return, so no result is left uncleared.
struct ResultDeleter {
    void operator()(PGresult* result) const { PQclear(result); }
};
using PgResult = std::unique_ptr<PGresult, ResultDeleter>;

class PostgresqlConnection final : public Connection {
public:
    explicit PostgresqlConnection(PGconn* connection) : connection_(connection) {}
    // The connection owns the PGconn handed over by the factory and finishes it here.
    ~PostgresqlConnection() override { PQfinish(connection_); }

    Dialect dialect() const override { return Dialect::postgresql; }

    [[nodiscard]] Result<Rows> query(std::string_view sql, const std::vector<SqlValue>& parameters) override {
        auto name = prepare(sql, parameters);
        if (!name) return std::unexpected(name.error());
        // texts keeps each converted value alive until PQexecPrepared returns, since values only
        // points into it; for example 42 is sent as "42".
        std::vector<std::string> texts(parameters.size());
        std::vector<const char*> values(parameters.size(), nullptr);
        for (std::size_t i = 0; i < parameters.size(); ++i) {
            if (const auto* integer = std::get_if<std::int64_t>(&parameters[i]))
                texts[i] = std::to_string(*integer);
            else if (const auto* text = std::get_if<std::string>(&parameters[i]))
                texts[i] = *text;
            else
                continue;  // a null stays a null pointer
            values[i] = texts[i].c_str();
        }
        // Null lengths and formats send every value as text, and the final 0 asks for results as
        // text, which is why rows_of parses strings.
        PgResult result(PQexecPrepared(connection_, name->c_str(), static_cast<int>(values.size()), values.data(),
                                       nullptr, nullptr, 0));
        const auto status = PQresultStatus(result.get());
        // A statement that returns no rows, such as an UPDATE, ends in PGRES_COMMAND_OK, so both
        // statuses count as success.
        if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
            return std::unexpected(refused(result.get()));
        return rows_of(result.get());
    }

    [[nodiscard]] Status execute_script(std::string_view sql) override {
        // PQexec takes the whole text without parameters, so one call can run several statements
        // separated by semicolons.
        PgResult result(PQexec(connection_, std::string(sql).c_str()));
        const auto status = PQresultStatus(result.get());
        if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) return std::unexpected(refused(result.get()));
        return {};
    }

    // Transactions are plain SQL on this connection, so the queries between begin and commit must
    // go through the same Connection.
    [[nodiscard]] Status begin() override { return execute_script("BEGIN"); }
    [[nodiscard]] Status commit() override { return execute_script("COMMIT"); }
    [[nodiscard]] Status rollback() override { return execute_script("ROLLBACK"); }

    bool usable() const override { return PQstatus(connection_) == CONNECTION_OK; }

private:
    Error refused(const PGresult* result) const {
        // A null result means libpq could not build one, so the connection's own message is used
        // instead.
        return Error::with_cause("The database refused a statement",
                                 trimmed(result ? PQresultErrorMessage(result) : PQerrorMessage(connection_)));
    }

    // Each text is prepared once per connection; the server then skips parsing and planning.
    // Parameter types are named where the value shows them, so PostgreSQL need not guess them
    // from expressions such as `$2 = 1`.
    [[nodiscard]] Result<std::string> prepare(std::string_view sql, const std::vector<SqlValue>& parameters) {
        // The key is the SQL text alone, so the parameter types sent on the first call for a text
        // are the ones the statement keeps.
        std::string key(sql);
        if (auto found = prepared_.find(key); found != prepared_.end()) return found->second;
        std::vector<Oid> types;
        for (const auto& parameter : parameters)
            types.push_back(std::holds_alternative<std::int64_t>(parameter) ? int8_type
                            : std::holds_alternative<std::string>(parameter) ? text_type
                                                                             : 0);
        // Names run s0, s1, s2 … by how many statements are already cached on this connection.
        std::string name = "s" + std::to_string(prepared_.size());
        PgResult result(PQprepare(connection_, name.c_str(), key.c_str(), static_cast<int>(types.size()),
                                  types.data()));
        if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) return std::unexpected(refused(result.get()));
        PgResult described(PQdescribePrepared(connection_, name.c_str()));
        if (PQresultStatus(described.get()) != PGRES_COMMAND_OK) return std::unexpected(refused(described.get()));
        // A text whose placeholders don't match the values fails here, before it is cached; for
        // example `$1 AND $2` with one value gives 2 against 1.
        if (PQnparams(described.get()) != static_cast<int>(parameters.size()))
            return std::unexpected(Error("The database refused a statement")
                                       .context("The statement's parameters do not match its values"));
        prepared_.emplace(std::move(key), name);
        return name;
    }

    static Rows rows_of(const PGresult* result) {
        Rows rows;
        const int columns = PQnfields(result);
        for (int r = 0; r < PQntuples(result); ++r) {
            std::vector<SqlValue> values;
            values.reserve(columns);
            for (int c = 0; c < columns; ++c) {
                // Nulls are checked first because PQgetvalue gives an empty string for them.
                if (PQgetisnull(result, r, c)) {
                    values.emplace_back(nullptr);
                    continue;
                }
                const char* text = PQgetvalue(result, r, c);
                const int length = PQgetlength(result, r, c);
                switch (PQftype(result, c)) {
                case int2_type:
                case int4_type:
                // All three integer widths arrive as decimal text and become one int64.
                case int8_type: {
                    std::int64_t number = 0;
                    std::from_chars(text, text + length, number);
                    values.emplace_back(number);
                    break;
                }
                // Text format writes booleans as "t" or "f", so they become 1 or 0.
                case bool_type: values.emplace_back(std::int64_t{text[0] == 't'}); break;
                // Every other type keeps its text form, cut to the length PostgreSQL reports.
                default: values.emplace_back(std::string(text, length));
                }
            }
            rows.emplace_back(std::move(values));
        }
        return rows;
    }

    PGconn* connection_;
    // Maps each SQL text to the name of the statement prepared for it on this connection.
    std::unordered_map<std::string, std::string> prepared_;
};

class PostgresqlFactory final : public ConnectionFactory {
public:
    explicit PostgresqlFactory(std::string url) : url_(std::move(url)) {}
    Dialect dialect() const override { return Dialect::postgresql; }

    [[nodiscard]] Result<std::unique_ptr<Connection>> connect() override {
        // PQconnectdb returns null only when libpq runs out of memory.
        PGconn* connection = PQconnectdb(url_.c_str());
        if (!connection) return std::unexpected(Error::with_cause("Couldn't connect to the database", "out of memory"));
        if (PQstatus(connection) != CONNECTION_OK) {
            Error error = Error::with_cause("Couldn't connect to the database", trimmed(PQerrorMessage(connection)));
            // The message is copied into the Error before PQfinish frees the PGconn that holds it.
            PQfinish(connection);
            return std::unexpected(error);
        }
        // Notices such as "relation already exists, skipping" are not for the server's log.
        PQsetNoticeProcessor(connection, [](void*, const char*) {}, nullptr);
        return std::make_unique<PostgresqlConnection>(connection);
    }

private:
    std::string url_;
};

}  // namespace

Result<std::unique_ptr<ConnectionFactory>> postgresql_connections(const std::string& url) {
    // No connection is tried here, so a wrong address shows up only at the first connect().
    return std::make_unique<PostgresqlFactory>(url);
}

}  // namespace corvane::server
