// The storage suite's backends: a fresh SQLite file, or a fresh schema in the throw-away
// PostgreSQL cluster that the test command starts and names in CORVANE_TEST_POSTGRESQL.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <string>

#include <unistd.h>

#include "storage/account_store.h"
#include "kit/temp_folder.h"

namespace corvane::server::kit {

inline const char* postgresql_address() {
    const char* address = std::getenv("CORVANE_TEST_POSTGRESQL");
    return address && *address ? address : nullptr;
}

// One database for one test, dropped at its end.
class TestDatabase {
public:
    explicit TestDatabase(const std::string& backend) {
        if (backend == "sqlite") {
            location_ = (folder_.path() / "accounts.db").string();
            return;
        }
        const char* address = postgresql_address();
        if (!address) return;
        // A schema of its own per test keeps tests that run at once apart, and is quick to make.
        static std::atomic<int> counter{0};
        schema_ = "t_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" +
                  std::to_string(std::random_device{}() % 1000000);
        auto admin = Database::open(address, 1);
        if (!admin) throw std::runtime_error(error_text(admin.error()));
        admin_ = *admin;
        if (auto made = admin_->query("CREATE SCHEMA " + schema_); !made)
            throw std::runtime_error(error_text(made.error()));
        location_ = std::string(address) + (std::string_view(address).find('?') == std::string_view::npos ? "?" : "&") +
                    "options=-csearch_path%3D" + schema_;
    }
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;
    ~TestDatabase() {
        if (admin_) (void)admin_->query("DROP SCHEMA " + schema_ + " CASCADE");
    }

    // Empty when the backend is not there to test.
    const std::string& location() const { return location_; }
    const std::filesystem::path& folder() const { return folder_.path(); }

private:
    corvane::kit::TempFolder folder_;
    std::string location_;
    std::string schema_;
    std::shared_ptr<Database> admin_;
};

// The value of a step the test cannot go on without; its failure ends the test with its text.
template <class T>
T must(Result<T> result) {
    if (!result) throw std::runtime_error(error_text(result.error()));
    return std::move(*result);
}
inline void must(Status status) {
    if (!status) throw std::runtime_error(error_text(status.error()));
}

inline auto backends() { return ::testing::Values(std::string("sqlite"), std::string("postgresql")); }
inline std::string backend_name(const ::testing::TestParamInfo<std::string>& info) { return info.param; }

// A suite parameterised over the backends; each test starts with an empty, migrated store.
class StoreTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        database_ = std::make_unique<TestDatabase>(GetParam());
        if (database_->location().empty())
            GTEST_SKIP() << "CORVANE_TEST_POSTGRESQL is not set: scripts/test starts a PostgreSQL cluster and sets it";
        store_ = open_store();
    }

    // Another store on the same database, as a second server would open it.
    std::unique_ptr<AccountStore> open_store(std::size_t pool_size = Database::default_pool_size) {
        auto store = AccountStore::open(database_->location(), pool_size);
        if (!store) throw std::runtime_error(error_text(store.error()));
        return std::move(*store);
    }

    AccountStore& store() { return *store_; }
    const TestDatabase& test_database() const { return *database_; }

    // Any fixed moment will do; tests move it forward themselves.
    const Time t0 = Time(std::chrono::seconds(1'800'000'000));

private:
    std::unique_ptr<TestDatabase> database_;
    std::unique_ptr<AccountStore> store_;
};

}  // namespace corvane::server::kit
