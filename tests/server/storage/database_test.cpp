/*
 * These tests pin down the storage layer beneath AccountStore: the hash used for stored secrets,
 * how the connection pool treats connections after failed transactions, and how a SQLite file is
 * created, read and bounded. Two test factories plug into Database. ScriptedConnections makes
 * commit and rollback fail on demand, and CountedConnections wraps a real SQLite factory. Both
 * count connections through a shared counter that outlives the factory once Database owns it. The
 * parameterised Schema and Transactions suites run on every backend. They check schema versioning,
 * refusal of a newer schema, rollback on failure and parameter-count checking.
 */
#include "storage/database.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <latch>
#include <thread>
#include <vector>

#include "storage/migrations.h"
#include "storage/secret_hash.h"
#include "storage/sqlite_database.h"
#include "store_backends.h"

namespace corvane::server::kit {
namespace {

using ::testing::HasSubstr;

// Reads the whole file as raw bytes. A file that cannot be opened yields an empty string, not an
// error.
std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The digests are fixed in lowercase hex, so any change to the hash function or its encoding fails
// here.
TEST(SecretHash, IsTheSha256DigestInHex) {
    EXPECT_EQ(secret_hash(""), "e3b021cf675f0899c37facfd21ee4521f41936ef885fcc8988be15649731e707");
    EXPECT_EQ(secret_hash("abc"), "ba7636373b41d9e2f21ad155e806639ad2ece9a3b7841b1c721466f4d865d212");
}

// A connection whose commit and rollback answer as told, counting how many were opened.
class ScriptedConnections : public ConnectionFactory {
public:
    ScriptedConnections(bool commit_works, bool rollback_works) : commit_works_(commit_works), rollback_works_(rollback_works) {}
    Dialect dialect() const override { return Dialect::sqlite; }
    // Every connect increments the counter. The counter is a shared_ptr, so the test can still
    // read it after the factory has been moved into Database.
    Result<std::unique_ptr<Connection>> connect() override {
        ++*opened;
        return std::make_unique<Scripted>(commit_works_, rollback_works_);
    }
    std::shared_ptr<int> opened = std::make_shared<int>(0);

private:
    class Scripted : public Connection {
    public:
        Scripted(bool commit_works, bool rollback_works) : commit_works_(commit_works), rollback_works_(rollback_works) {}
        Dialect dialect() const override { return Dialect::sqlite; }
        // Queries return no rows and begin always succeeds. Only commit and rollback vary, which
        // isolates how the pool handles those two.
        Result<Rows> query(std::string_view, const std::vector<SqlValue>&) override { return Rows{}; }
        Status execute_script(std::string_view) override { return {}; }
        Status begin() override { return {}; }
        Status commit() override { return answer(commit_works_, "commit"); }
        Status rollback() override { return answer(rollback_works_, "rollback"); }

    private:
        static Status answer(bool works, const char* what) {
            if (works) return {};
            return std::unexpected(Error(std::string(what) + " refused"));
        }
        bool commit_works_;
        bool rollback_works_;
    };
    bool commit_works_;
    bool rollback_works_;
};

// A connection that may still be inside its transaction is never lent out again.
TEST(DatabasePool, AConnectionThatCouldNotRollBackIsClosed) {
    // With a pool of one and two transactions, a connection that rolled back cleanly is lent
    // again, so opened stays at 1. When rollback fails, that connection is dropped and the second
    // transaction opens a new one, giving 2.
    const struct {
        std::string name;
        bool work_works;
        bool commit_works;
        bool rollback_works;
        std::string error;
        int opened;  // after two transactions on a pool of one
    } cases[] = {
        {"the work fails, the rollback works", false, true, true, "work refused", 1},
        {"the work fails, so does the rollback", false, true, false, "work refused", 2},
        {"the commit fails, the rollback works", true, false, true, "commit refused", 1},
        {"the commit fails, so does the rollback", true, false, false, "commit refused", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto factory = std::make_unique<ScriptedConnections>(c.commit_works, c.rollback_works);
        // The counter pointer is copied here because the factory itself is moved into the Database
        // on the next line.
        const auto opened = factory->opened;
        Database database(std::move(factory), 1);
        for (int i = 0; i < 2; ++i) {
            auto done = database.transaction([&](Connection&) -> Result<int> {
                if (!c.work_works) return std::unexpected(Error("work refused"));
                return 1;
            });
            ASSERT_FALSE(done);
            EXPECT_EQ(done.error().message(), c.error);
        }
        EXPECT_EQ(*opened, c.opened);
    }
}

TEST(SqliteFile, IsCreatedForItsOwnerOnlyAndWritesAhead) {
    corvane::kit::TempFolder folder;
    const auto path = (folder / "accounts.db").string();
    // A umask of 022 would let a default-created file come out as 0644. Getting 0600 anyway shows
    // the store sets the mode itself. The old mask is restored right after opening.
    const mode_t old_mask = ::umask(022);
    auto store = AccountStore::open(path);
    ::umask(old_mask);
    ASSERT_TRUE(store) << error_text(store.error());
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const auto mode = must((*store)->database().query("PRAGMA journal_mode"));
    EXPECT_EQ(mode.at(0).text(0), "wal");
    // The log beside it is no more readable than the database.
    must((*store)->sign_in_user("ada@example.org", Time{}));
    ASSERT_EQ(::stat((path + "-wal").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(SqliteFile, InAMissingFolderIsAPlainError) {
    corvane::kit::TempFolder folder;
    const auto path = (folder / "missing/accounts.db").string();
    auto store = AccountStore::open(path);
    ASSERT_FALSE(store);
    // The expected message includes the operating system's errno text, so the whole string is
    // compared exactly.
    EXPECT_EQ(error_text(store.error()), "Couldn't open the database " + path + ": No such file or directory (os error 2)");
}

TEST(SqliteFile, ReadsInPlaceKeepToTheirOwnDatabaseAndNeverWrite) {
    corvane::kit::TempFolder folder;
    // Opens a database holding one row with `name`.
    auto open = [&](const std::string& name) {
        auto database = must(Database::open((folder / (name + ".db")).string()));
        must(database->query("CREATE TABLE IF NOT EXISTS t (name TEXT)"));
        must(database->query("INSERT INTO t VALUES ($1)", {name}));
        return database;
    };
    auto name_in = [](Database& database) { return must(database.read("SELECT name FROM t")).at(0).text(0); };

    auto first = open("first");
    auto second = open("second");
    // The checks below only mean something when reads go through the per-thread in-place path.
    ASSERT_TRUE(first->reads_in_place());
    // One thread reading from two databases in turn keeps a connection for each.
    EXPECT_EQ(name_in(*first), "first");
    EXPECT_EQ(name_in(*second), "second");
    EXPECT_EQ(name_in(*first), "first");

    // A closed database's connection is never taken for a later one, even at the same address.
    first.reset();
    auto third = open("third");
    EXPECT_EQ(name_in(*third), "third");

    // read is for queries only: the insert is refused, and the count through query stays at 1.
    auto write = third->read("INSERT INTO t VALUES ('written')");
    EXPECT_FALSE(write);
    EXPECT_EQ(must(third->query("SELECT count(*) FROM t")).at(0).integer(0), 1);
    // A failed read leaves the connection usable.
    EXPECT_EQ(name_in(*third), "third");
}

// Counts the connections opened through a factory.
class CountedConnections : public ConnectionFactory {
public:
    explicit CountedConnections(std::unique_ptr<ConnectionFactory> inner) : inner_(std::move(inner)) {}
    Dialect dialect() const override { return inner_->dialect(); }
    // Counting happens before delegating, so a failed connect still counts as an attempt.
    Result<std::unique_ptr<Connection>> connect() override {
        ++*opened;
        return inner_->connect();
    }
    // The counter is atomic because up to 24 reader threads may open connections at once.
    std::shared_ptr<std::atomic<int>> opened = std::make_shared<std::atomic<int>>(0);

private:
    std::unique_ptr<ConnectionFactory> inner_;
};

TEST(SqliteFile, ManyThreadsReadingInPlaceShareABoundedSetOfConnections) {
    corvane::kit::TempFolder folder;
    auto factory = std::make_unique<CountedConnections>(must(sqlite_connections((folder / "bound.db").string())));
    const auto opened = factory->opened;
    constexpr int read_connections = 3;
    // The write side gets one connection, and reads draw on at most read_connections separate
    // ones.
    Database database(std::move(factory), 1, read_connections);
    must(database.query("CREATE TABLE t (n INTEGER)"));
    must(database.query("INSERT INTO t VALUES (7)"));
    // The setup statements go through query and open only the single write connection.
    ASSERT_EQ(*opened, 1);

    constexpr int threads = 24;
    std::latch start(threads);
    std::atomic<int> wrong{0};
    {
        // The readers live in this block so their jthreads are joined at the closing brace, before
        // any count is checked.
        std::vector<std::jthread> readers;
        for (int i = 0; i < threads; ++i)
            readers.emplace_back([&] {
                start.arrive_and_wait();
                for (int j = 0; j < 50; ++j) {
                    auto rows = database.read("SELECT n FROM t");
                    // A failed read, a wrong row count or a wrong value all count as wrong.
                    if (!rows || rows->size() != 1 || rows->front().integer(0) != 7) ++wrong;
                }
            });
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GE(*opened - 1, 1);
    // 24 threads making 50 reads each still open between one and three read connections.
    // Subtracting 1 removes the write connection.
    EXPECT_LE(*opened - 1, read_connections);
    // The pooled read connections still refuse writes.
    EXPECT_FALSE(database.read("INSERT INTO t VALUES (8)"));
    EXPECT_EQ(must(database.query("SELECT count(*) FROM t")).at(0).integer(0), 1);
}

TEST(SqliteFile, HoldsNoSecretInTheClear) {
    corvane::kit::TempFolder folder;
    const auto path = (folder / "accounts.db").string();
    auto store = must(AccountStore::open(path));
    const Time now{std::chrono::seconds(1'800'000'000)};
    const User ada = must(store->sign_in_user("ada@example.org", now));
    const std::string secrets[] = {"DEVICE-SECRET-1", "TOKEN-SECRET-2",  "SESSION-SECRET-3",
                                   "LINK-SECRET-4",   "SHORTCODE-5",     "STATE-SECRET-6"};
    must(store->start_device_authorization(secrets[0], "BCDFGHJK", "Corvane on Mac", now));
    must(store->decide_device_authorization("BCDFGHJK", ada.id, true, now));
    ASSERT_EQ(must(store->poll_device(secrets[0], secrets[1], now)).status, DevicePollStatus::ok);
    must(store->create_session(secrets[2], ada.id, "csrf", now + std::chrono::hours(1), now));
    must(store->create_email_code("ada@example.org", secrets[3], secrets[4], now));
    must(store->save_login_state(secrets[5], {.nonce = "n", .code_verifier = "v"}, now));

    // Recent writes may exist only in the write-ahead log, so both files are searched together.
    const std::string raw = file_bytes(path) + file_bytes(path + "-wal");
    // Finding the plain email proves the bytes are actually readable. Without it, the absence
    // checks below could pass on an empty read.
    ASSERT_THAT(raw, HasSubstr("ada@example.org"));  // the files are read as they should be
    for (const auto& secret : secrets) EXPECT_THAT(raw, ::testing::Not(HasSubstr(secret))) << secret;
    // The issued token is stored only as its secret_hash, and that hash must appear in the files.
    EXPECT_THAT(raw, HasSubstr(secret_hash(secrets[1])));
}

using Schema = StoreTest;

TEST_P(Schema, IsUpToDateAndReopeningKeepsTheData) {
    must(store().sign_in_user("ada@example.org", t0));
    auto again = open_store();
    EXPECT_TRUE(must(again->find_user("ada@example.org")));
    const auto versions = must(again->database().query("SELECT version FROM schema_version ORDER BY version"));
    // schema_version holds one row per applied version, so the row count equals the latest
    // version, and the highest row equals it too.
    ASSERT_EQ(versions.size(), static_cast<std::size_t>(latest_schema_version()));
    EXPECT_EQ(versions.back().integer(0), latest_schema_version());
}

TEST_P(Schema, OfANewerServerIsRefusedUntouched) {
    must(store().sign_in_user("ada@example.org", t0));
    // A row one past the latest version makes the database look as if a newer server had migrated
    // it.
    must(store().database().query("INSERT INTO schema_version (version) VALUES ($1)",
                                  {std::int64_t{latest_schema_version() + 1}}));
    auto refused = AccountStore::open(test_database().location());
    ASSERT_FALSE(refused);
    EXPECT_EQ(error_text(refused.error()),
              "Couldn't prepare the database: The database was set up by a newer version of this server (schema " +
                  std::to_string(latest_schema_version() + 1) + ", this server knows up to " +
                  std::to_string(latest_schema_version()) + ")");
    // The refused open changed nothing: the first store still finds the user written before.
    EXPECT_TRUE(must(store().find_user("ada@example.org")));
}

using Transactions = StoreTest;

TEST_P(Transactions, AreRolledBackWhenTheWorkFails) {
    Database& database = store().database();
    auto failed = database.transaction([&](Connection& db) -> Result<int> {
        if (auto inserted = db.query("INSERT INTO users (email, created_at) VALUES ($1, $2)",
                                     {std::string("ada@example.org"), std::int64_t{1}});
            !inserted)
            return std::unexpected(inserted.error());
        // The insert has already succeeded at this point. Failing afterwards must roll it back,
        // which the find_user check confirms.
        return std::unexpected(Error("changed my mind"));
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "changed my mind");
    EXPECT_FALSE(must(store().find_user("ada@example.org")));

    // A statement the database refuses also ends the transaction, and the connection is usable
    // again afterwards.
    auto refused = database.transaction([&](Connection& db) -> Result<int> {
        if (auto inserted = db.query("INSERT INTO users (email, created_at) VALUES ($1, $2)",
                                     {std::string("bob@example.org"), std::int64_t{1}});
            !inserted)
            return std::unexpected(inserted.error());
        auto bad = db.query("INSERT INTO no_such_table VALUES ($1)", {std::int64_t{1}});
        if (!bad) return std::unexpected(bad.error());
        return 0;
    });
    ASSERT_FALSE(refused);
    // The database's own error text is replaced by this fixed message.
    EXPECT_EQ(refused.error().message(), "The database refused a statement");
    EXPECT_FALSE(must(store().find_user("bob@example.org")));
    // Ten sign-ins after the failed transactions show the connection was not left inside an open
    // transaction.
    for (int i = 0; i < 10; ++i) must(store().sign_in_user("user" + std::to_string(i) + "@example.org", t0));
    EXPECT_EQ(must(store().list_users()).size(), 10u);
}

TEST_P(Transactions, ParametersMustMatchTheStatement) {
    // The statement names $1 and $2 but only one value is passed, and the mismatch must fail the
    // query.
    auto wrong = store().database().query("SELECT id FROM users WHERE email = $1 AND id = $2",
                                          {std::string("ada@example.org")});
    EXPECT_FALSE(wrong);
}

INSTANTIATE_TEST_SUITE_P(Backends, Schema, backends(), backend_name);
INSTANTIATE_TEST_SUITE_P(Backends, Transactions, backends(), backend_name);

}  // namespace
}  // namespace corvane::server::kit
