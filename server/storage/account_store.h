// Everything the account server keeps: users and what they may install, access requests, device
// sign-ins, tokens, browser sessions, e-mail sign-in codes, OpenID login states and rate-limit
// counters. Written once over the storage interface, so SQLite and PostgreSQL behave alike.
//
// Safe to call from several threads at once: each call borrows a connection from the pool (and
// waits for one when all are busy) and blocks until the database answers, so callers on an
// event loop run it on a thread pool (read_token_account tells when one need not). Nothing is
// cached here: every call reads the database, so
// several servers on one PostgreSQL database see each other's changes at once, and every
// one-time operation (using a device code, a sign-in code or link, a login state) succeeds for
// one caller only, across threads and servers.
//
// Secrets (tokens, device codes, session cookies, sign-in links and codes, login states) are
// passed in as they are and stored only as their SHA-256 digest. Every operation takes the
// current time from its caller, so tests can move the clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/database.h"
#include "support/error.h"

namespace corvane::server {

using Time = std::chrono::sys_seconds;

// How long the one-time things live.
constexpr std::chrono::seconds device_code_lifetime = std::chrono::minutes(15);
constexpr std::chrono::seconds email_code_lifetime = std::chrono::minutes(10);
constexpr std::chrono::seconds login_state_lifetime = std::chrono::minutes(10);
// Wrong short codes a sign-in e-mail survives; after that only a new e-mail signs in.
constexpr int email_code_attempts = 5;
// Last use of a token is written at most this often, so a busy device does not turn every
// request into a write.
constexpr std::chrono::seconds token_use_resolution = std::chrono::minutes(1);

struct User {
    std::int64_t id = 0;
    std::string email;  // lower-case (ASCII letters): addresses are compared without case
    bool admin = false;
    bool all = false;  // may install every app
    Time created{};
};

struct UserWithGrants {
    User user;
    std::vector<std::string> apps;  // granted app ids, sorted
};

enum class RequestState { pending, approved, denied };
// "pending", "approved", "denied".
std::string_view request_state_name(RequestState state);

struct AccessRequestAnswer {
    std::int64_t id = 0;
    bool created = false;  // false: the user's pending request for that app was already there
};

struct PendingRequest {
    std::int64_t id = 0;
    std::int64_t user_id = 0;
    std::string email;
    std::string app_id;
    std::string note;
    Time created{};
};

// What an administrator's decision needs to tell the user.
struct RequestDecision {
    std::string email;
    std::string app_id;
    RequestState state = RequestState::pending;
};

enum class DeviceState { pending, approved, denied, expired, used };

struct DeviceAuthorization {
    std::string user_code;
    std::string label;
    DeviceState state = DeviceState::pending;
    Time expires{};
};

enum class DevicePollStatus { unknown, pending, denied, expired, used, ok };

struct DevicePoll {
    DevicePollStatus status = DevicePollStatus::unknown;
    std::optional<User> user;  // with `ok`: who the new token signs in
};

struct TokenOwner {
    std::int64_t token_id = 0;
    User user;
};

// A token's owner with what /api/me tells about them.
struct TokenAccount {
    TokenOwner owner;
    std::vector<std::string> grants;               // granted app ids as stored, sorted
    std::map<std::string, RequestState> requests;  // each app's latest request
    // The token's last use is older than `token_use_resolution`: note_token_use should record
    // this one.
    bool use_due = false;
};

struct TokenInfo {
    std::int64_t id = 0;
    std::int64_t user_id = 0;
    std::string email;
    std::string label;
    Time created{};
    std::optional<Time> last_used;
};

struct Session {
    std::int64_t id = 0;
    std::optional<User> user;  // none: a visitor not signed in yet
    std::string csrf_secret;
    Time expires{};
};

struct LoginState {
    std::string nonce;
    std::string code_verifier;
};

struct RateLimitHit {
    std::int64_t hits = 0;  // in the current window, this one included
    bool allowed = false;   // hits <= the limit
    Time window_end{};
};

class AccountStore {
public:
    // Opens the database at `location` (a SQLite path or a "postgresql://" address, as
    // Database::open takes it) and brings its schema up to date.
    [[nodiscard]] static Result<std::unique_ptr<AccountStore>> open(
        const std::string& location, std::size_t pool_size = Database::default_pool_size);

    explicit AccountStore(std::shared_ptr<Database> database) : database_(std::move(database)) {}

    Database& database() { return *database_; }
    // Whether read_token_account may be called on an event loop's thread.
    bool reads_in_place() const { return database_->reads_in_place(); }

    // Users. An account is made at its first sign-in.
    [[nodiscard]] Result<User> sign_in_user(std::string_view email, Time now);
    [[nodiscard]] Result<std::optional<User>> find_user(std::string_view email);
    [[nodiscard]] Result<std::optional<User>> find_user(std::int64_t id);
    // Creates the user, or gives an existing one the flags asked for (flags are never taken away
    // here). `created` tells which.
    struct AddedUser {
        User user;
        bool created = false;
    };
    [[nodiscard]] Result<AddedUser> add_user(std::string_view email, bool admin, bool all, Time now);
    // Every user with their grants, by e-mail.
    [[nodiscard]] Result<std::vector<UserWithGrants>> list_users();

    // Grants. The caller resolves an app's former ids; the store keeps ids as given.
    [[nodiscard]] Status grant(std::int64_t user_id, std::string_view app_id, Time now);
    [[nodiscard]] Result<std::vector<std::string>> grants(std::int64_t user_id);

    // Access requests: at most one pending per user and app. A repeat answers the pending one.
    [[nodiscard]] Result<AccessRequestAnswer> request_access(std::int64_t user_id, std::string_view app_id,
                                                             std::string_view note, Time now);
    // The state of the user's latest request for each app they asked for.
    [[nodiscard]] Result<std::map<std::string, RequestState>> user_requests(std::int64_t user_id);
    // Every pending request, oldest first.
    [[nodiscard]] Result<std::vector<PendingRequest>> pending_requests();
    // Approves (granting the app in the same step) or denies a pending request. None when the
    // request is unknown or already decided.
    [[nodiscard]] Result<std::optional<RequestDecision>> decide_request(std::int64_t request_id, bool approve,
                                                                        std::int64_t admin_id, Time now);

    // Device sign-in. `user_code` is stored and compared exactly as given: the caller brings
    // it to one form first. False when a live authorization holds that user code already, and
    // the caller picks another; an expired one holding it is dropped.
    [[nodiscard]] Result<bool> start_device_authorization(std::string_view device_code, std::string_view user_code,
                                                          std::string_view label, Time now);
    [[nodiscard]] Result<std::optional<DeviceAuthorization>> find_device_authorization(std::string_view user_code,
                                                                                       Time now);
    // Approves the pending, live authorization for `user_id`, or denies it. False when there is
    // none (unknown, expired or already decided).
    [[nodiscard]] Result<bool> decide_device_authorization(std::string_view user_code, std::int64_t user_id,
                                                           bool approve, Time now);
    // The device's poll. When its authorization is approved and live, it is used up and
    // `new_token` becomes the user's token for the device, labelled as the device asked: `ok`
    // is answered once only, to one caller.
    [[nodiscard]] Result<DevicePoll> poll_device(std::string_view device_code, std::string_view new_token, Time now);

    // Tokens.
    // The token's owner, or none for an unknown (or revoked) token. Notes the use.
    [[nodiscard]] Result<std::optional<TokenOwner>> authenticate_token(std::string_view token, Time now);
    // The token's owner with their grants and requests, read in one statement: the launcher
    // asks this on every start and refresh. It only reads, through Database::read, so where
    // reads run in place an event loop's thread may ask it; that caller then notes the use
    // where `use_due` (elsewhere: it may wait for the writer).
    [[nodiscard]] Result<std::optional<TokenAccount>> read_token_account(std::string_view token, Time now);
    // Records that the token was used at `now`.
    [[nodiscard]] Status note_token_use(std::int64_t token_id, Time now);
    // read_token_account, with the use noted as authenticate_token notes it.
    [[nodiscard]] Result<std::optional<TokenAccount>> token_account(std::string_view token, Time now);
    // Revokes the token itself (signing out). False when it was not there.
    [[nodiscard]] Result<bool> revoke_token(std::string_view token);
    // Revokes the token with `token_id` when `acting_user_id` owns it or is an administrator.
    [[nodiscard]] Result<bool> revoke_token(std::int64_t token_id, std::int64_t acting_user_id);
    // Oldest first.
    [[nodiscard]] Result<std::vector<TokenInfo>> user_tokens(std::int64_t user_id);
    [[nodiscard]] Result<std::vector<TokenInfo>> all_tokens();

    // Browser sessions; `user_id` none for a visitor not signed in yet.
    [[nodiscard]] Status create_session(std::string_view session_secret, std::optional<std::int64_t> user_id,
                                        std::string_view csrf_secret, Time expires, Time now);
    [[nodiscard]] Result<std::optional<Session>> find_session(std::string_view session_secret, Time now);
    [[nodiscard]] Status delete_session(std::string_view session_secret);

    // E-mail sign-in: a link secret and a short code, both for one sign-in, valid for
    // `email_code_lifetime`; whichever is used first uses up both.
    [[nodiscard]] Status create_email_code(std::string_view email, std::string_view link_secret,
                                           std::string_view short_code, Time now);
    // The address the link signs in, or none.
    [[nodiscard]] Result<std::optional<std::string>> use_email_link(std::string_view link_secret, Time now);
    // True when `short_code` belongs to a live sign-in for `email`; a wrong code counts an
    // attempt against that address's live sign-ins.
    [[nodiscard]] Result<bool> use_email_code(std::string_view email, std::string_view short_code, Time now);

    // OpenID Connect: the state sent to the provider and what its answer is checked against.
    [[nodiscard]] Status save_login_state(std::string_view state, const LoginState& login, Time now);
    // Takes the state (once only) while it is live.
    [[nodiscard]] Result<std::optional<LoginState>> take_login_state(std::string_view state, Time now);

    // Counts a hit in `bucket`'s window (a fixed window from the first hit) and tells whether it
    // stays within `limit`. Counted in the database, so the limit holds across servers.
    [[nodiscard]] Result<RateLimitHit> hit_rate_limit(std::string_view bucket, std::int64_t limit,
                                                      std::chrono::seconds window, Time now);

    // Drops what can no longer be used: ended sessions, login states and rate-limit windows at
    // once; device authorizations and sign-in codes a day after their end, so a late poll still
    // hears "expired".
    [[nodiscard]] Status purge_expired(Time now);

private:
    std::shared_ptr<Database> database_;
};

}  // namespace corvane::server
