/*
 * Keeps accounts, grants, access requests, device sign-ins, tokens, browser sessions, e-mail
 * codes, OpenID login states and rate-limit counters in SQL tables reached through Database. Times
 * are stored as epoch counts via epoch and time_at. The secrets that callers later present to be
 * looked up (tokens, session secrets, link secrets, short codes, device codes, login states) are
 * stored only as their secret_hash. Each one-time step is a single UPDATE or DELETE with
 * RETURNING, guarded by the row's state. Multi-statement steps run inside database_->transaction.
 * open must migrate the database before any other method runs, and purge_expired clears rows past
 * their life.
 */
#include "storage/account_store.h"

#include <algorithm>
#include <concepts>

#include "storage/migrations.h"
#include "storage/secret_hash.h"
#include "support/ascii.h"

namespace corvane::server {
namespace {

using std::chrono::seconds;

// Expired device authorizations and sign-in codes are kept this long, so a late poll or click
// still hears "expired" rather than "unknown".
constexpr seconds expired_kept = std::chrono::hours(24);

// Every time column holds this count; time_at turns a stored count back into a Time.
std::int64_t epoch(Time t) { return t.time_since_epoch().count(); }
Time time_at(std::int64_t s) { return Time(seconds(s)); }

std::string email_key(std::string_view email) {
    const auto first = email.find_first_not_of(" \t\r\n");
    const auto last = email.find_last_not_of(" \t\r\n");
    return to_lower_ascii(first == std::string_view::npos ? std::string_view{} : email.substr(first, last - first + 1));
}

// Columns of a user as user_from reads them, for a `users` table named u.
constexpr std::string_view user_columns = "u.id, u.email, u.admin, u.all_apps, u.created_at";

// Reads the five columns in user_columns order, starting at `first`. This lets joined queries put
// other columns first: authenticate_token passes 2 and find_session passes 3.
User user_from(const Row& row, std::size_t first = 0) {
    return {.id = row.integer(first),
            .email = row.text(first + 1),
            .admin = row.flag(first + 2),
            .all = row.flag(first + 3),
            .created = time_at(row.integer(first + 4))};
}

// Concatenates any mix of literals, string_views and strings in order, with a fold expression.
std::string sql(const std::convertible_to<std::string_view> auto&... parts) {
    std::string text;
    ((text += std::string_view(parts)), ...);
    return text;
}

// Any text other than "approved" or "denied" reads as pending.
RequestState request_state_from(std::string_view text) {
    if (text == "approved") return RequestState::approved;
    if (text == "denied") return RequestState::denied;
    return RequestState::pending;
}

// The first row a statement answers; none when it answers none. A one-time step (using a code,
// deciding a request) is one statement that changes its row only while it is still unused and
// returns it, so across threads and servers the row comes back to one caller only.
template <class Db>
[[nodiscard]] Result<std::optional<Row>> first_row(Db& db, std::string_view statement,
                                                   const std::vector<SqlValue>& values) {
    auto rows = db.query(statement, values);
    if (!rows) return std::unexpected(rows.error());
    // Rows after the first are dropped.
    if (rows->empty()) return std::optional<Row>();
    return std::optional<Row>(std::move(rows->front()));
}

// Whether a statement with RETURNING changed any row.
template <class Db>
[[nodiscard]] Result<bool> changed_any(Db& db, std::string_view statement, const std::vector<SqlValue>& values) {
    auto rows = db.query(statement, values);
    if (!rows) return std::unexpected(rows.error());
    return !rows->empty();
}

// `condition` is pasted into the statement and must use $1, which is bound to `value`; the result
// is none when no user matches.
template <class Db>
[[nodiscard]] Result<std::optional<User>> user_where(Db& db, std::string_view condition, SqlValue value) {
    auto row = first_row(db, sql("SELECT ", user_columns, " FROM users u WHERE ", condition), {std::move(value)});
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<User>();
    return std::optional<User>(user_from(**row));
}

// The column order matches token_query; a NULL last_used_at leaves last_used unset.
TokenInfo token_from(const Row& row) {
    TokenInfo info{.id = row.integer(0),
                   .user_id = row.integer(1),
                   .email = row.text(2),
                   .label = row.text(3),
                   .created = time_at(row.integer(4))};
    if (auto used = row.optional_integer(5)) info.last_used = time_at(*used);
    return info;
}

// Takes the query result as it comes, so callers pass the query call straight in and an error
// passes through.
[[nodiscard]] Result<std::vector<TokenInfo>> tokens_from(Result<Rows> rows) {
    if (!rows) return std::unexpected(rows.error());
    std::vector<TokenInfo> tokens;
    for (const auto& row : *rows) tokens.push_back(token_from(row));
    return tokens;
}

constexpr std::string_view token_query =
    "SELECT t.id, t.user_id, u.email, t.label, t.created_at, t.last_used_at "
    "FROM tokens t JOIN users u ON u.id = t.user_id ";

// Drops the rows and keeps only a failure.
[[nodiscard]] Status done(const Result<Rows>& rows) {
    if (!rows) return std::unexpected(rows.error());
    return {};
}

}  // namespace

// Gives the text written to access_requests.state; request_state_from reads it back.
std::string_view request_state_name(RequestState state) {
    switch (state) {
    case RequestState::approved: return "approved";
    case RequestState::denied: return "denied";
    case RequestState::pending: break;
    }
    return "pending";
}

// The schema is migrated before the store is built, so every method sees the current tables; a
// failed migration returns its error and no store.
Result<std::unique_ptr<AccountStore>> AccountStore::open(const std::string& location, std::size_t pool_size) {
    auto database = Database::open(location, pool_size);
    if (!database) return std::unexpected(database.error());
    if (auto migrated = migrate(**database); !migrated) return std::unexpected(migrated.error());
    return std::make_unique<AccountStore>(std::move(*database));
}

// ---- users and grants ----

Result<User> AccountStore::sign_in_user(std::string_view email, Time now) {
    // The same key is used for the insert and the lookup, so a first sign-in and a later one find
    // one row.
    const auto key = email_key(email);
    // Inserting first and reading after makes two first sign-ins at once end with one account.
    auto inserted = database_->query(
        "INSERT INTO users (email, created_at) VALUES ($1, $2) ON CONFLICT DO NOTHING", {key, epoch(now)});
    if (!inserted) return std::unexpected(inserted.error());
    auto user = find_user(key);
    if (!user) return std::unexpected(user.error());
    // If no row is found right after the insert, that is reported as an error rather than as none.
    if (!*user) return std::unexpected(Error("The account vanished while it was being made"));
    return **user;
}

Result<std::optional<User>> AccountStore::find_user(std::string_view email) {
    return user_where(*database_, "u.email = $1", email_key(email));
}

Result<std::optional<User>> AccountStore::find_user(std::int64_t id) {
    return user_where(*database_, "u.id = $1", id);
}

// Inside one transaction, a new address is inserted with both flags. For an existing one, the
// flags can only be raised, never lowered: adding an existing admin with admin=false leaves them
// admin. `created` reports which case happened.
Result<AccountStore::AddedUser> AccountStore::add_user(std::string_view email, bool admin, bool all, Time now) {
    const auto key = email_key(email);
    return database_->transaction([&](Connection& db) -> Result<AddedUser> {
        auto created = changed_any(db,
                                   "INSERT INTO users (email, admin, all_apps, created_at) VALUES ($1, $2, $3, $4) "
                                   "ON CONFLICT DO NOTHING RETURNING id",
                                   {key, std::int64_t{admin}, std::int64_t{all}, epoch(now)});
        if (!created) return std::unexpected(created.error());
        if (!*created) {
            // A flag passed as 1 sets the column; a 0 leaves it as it was.
            auto raised = db.query(
                "UPDATE users SET admin = CASE WHEN $2 = 1 THEN 1 ELSE admin END, "
                "all_apps = CASE WHEN $3 = 1 THEN 1 ELSE all_apps END WHERE email = $1",
                {key, std::int64_t{admin}, std::int64_t{all}});
            if (!raised) return std::unexpected(raised.error());
        }
        auto user = user_where(db, "u.email = $1", key);
        if (!user) return std::unexpected(user.error());
        if (!*user) return std::unexpected(Error("The account vanished while it was being made"));
        return AddedUser{.user = **user, .created = *created};
    });
}

Result<std::vector<UserWithGrants>> AccountStore::list_users() {
    // Both reads share a transaction, so the grants match the users read. Grants are grouped by
    // user id in app_id order, and a user without grants keeps an empty list.
    return database_->transaction([&](Connection& db) -> Result<std::vector<UserWithGrants>> {
        auto users = db.query(sql("SELECT ", user_columns, " FROM users u ORDER BY u.email"));
        if (!users) return std::unexpected(users.error());
        auto all_grants = db.query("SELECT user_id, app_id FROM grants ORDER BY app_id");
        if (!all_grants) return std::unexpected(all_grants.error());
        std::map<std::int64_t, std::vector<std::string>> by_user;
        for (const auto& row : *all_grants) by_user[row.integer(0)].push_back(row.text(1));
        std::vector<UserWithGrants> list;
        for (const auto& row : *users) {
            UserWithGrants entry{.user = user_from(row)};
            if (auto found = by_user.find(entry.user.id); found != by_user.end()) entry.apps = std::move(found->second);
            list.push_back(std::move(entry));
        }
        return list;
    });
}

Status AccountStore::grant(std::int64_t user_id, std::string_view app_id, Time now) {
    // A row that conflicts is skipped, and the call still succeeds, so granting twice is not an
    // error.
    return done(database_->query(
        "INSERT INTO grants (user_id, app_id, created_at) VALUES ($1, $2, $3) ON CONFLICT DO NOTHING",
        {user_id, std::string(app_id), epoch(now)}));
}

Result<std::vector<std::string>> AccountStore::grants(std::int64_t user_id) {
    // Sorted by app id; empty when the user has none.
    auto rows = database_->query("SELECT app_id FROM grants WHERE user_id = $1 ORDER BY app_id", {user_id});
    if (!rows) return std::unexpected(rows.error());
    std::vector<std::string> apps;
    for (const auto& row : *rows) apps.push_back(row.text(0));
    return apps;
}

// ---- access requests ----

Result<AccessRequestAnswer> AccountStore::request_access(std::int64_t user_id, std::string_view app_id,
                                                         std::string_view note, Time now) {
    // When the insert adds nothing, the pending request already there is looked up and returned
    // with created=false. If neither statement finds a row, it is an error.
    return database_->transaction([&](Connection& db) -> Result<AccessRequestAnswer> {
        // The partial unique index on pending requests turns a repeat into no insert at all.
        auto inserted = first_row(db,
                                  "INSERT INTO access_requests (user_id, app_id, note, state, created_at) "
                                  "VALUES ($1, $2, $3, 'pending', $4) ON CONFLICT DO NOTHING RETURNING id",
                                  {user_id, std::string(app_id), std::string(note), epoch(now)});
        if (!inserted) return std::unexpected(inserted.error());
        if (*inserted) return AccessRequestAnswer{.id = (*inserted)->integer(0), .created = true};
        auto pending = first_row(db,
                                 "SELECT id FROM access_requests WHERE user_id = $1 AND app_id = $2 AND state = 'pending'",
                                 {user_id, std::string(app_id)});
        if (!pending) return std::unexpected(pending.error());
        if (!*pending) return std::unexpected(Error("The access request could not be recorded"));
        return AccessRequestAnswer{.id = (*pending)->integer(0), .created = false};
    });
}

Result<std::map<std::string, RequestState>> AccountStore::user_requests(std::int64_t user_id) {
    // Ascending id puts each app's newest request last, so it overwrites older ones in the map.
    auto rows = database_->query("SELECT app_id, state FROM access_requests WHERE user_id = $1 ORDER BY id",
                                 {user_id});
    if (!rows) return std::unexpected(rows.error());
    std::map<std::string, RequestState> states;
    for (const auto& row : *rows) states[row.text(0)] = request_state_from(row.text(1));  // the latest wins
    return states;
}

Result<std::vector<PendingRequest>> AccountStore::pending_requests() {
    // The inner join leaves out requests whose user row is missing; the list is in id order.
    auto rows = database_->query(
        "SELECT r.id, r.user_id, u.email, r.app_id, r.note, r.created_at "
        "FROM access_requests r JOIN users u ON u.id = r.user_id WHERE r.state = 'pending' ORDER BY r.id");
    if (!rows) return std::unexpected(rows.error());
    std::vector<PendingRequest> list;
    for (const auto& row : *rows)
        list.push_back({.id = row.integer(0),
                        .user_id = row.integer(1),
                        .email = row.text(2),
                        .app_id = row.text(3),
                        .note = row.text(4),
                        .created = time_at(row.integer(5))});
    return list;
}

Result<std::optional<RequestDecision>> AccountStore::decide_request(std::int64_t request_id, bool approve,
                                                                    std::int64_t admin_id, Time now) {
    // The state's name is what the guarded UPDATE writes.
    const RequestState state = approve ? RequestState::approved : RequestState::denied;
    // None means the id is unknown or the request was already decided. On approval, the grant is
    // inserted in the same transaction as the state change, so the two are stored together or not
    // at all.
    return database_->transaction([&](Connection& db) -> Result<std::optional<RequestDecision>> {
        // Only a pending request changes, so two administrators deciding at once decide once.
        auto decided = first_row(db,
                                 "UPDATE access_requests SET state = $2, decided_at = $3, decided_by = $4 "
                                 "WHERE id = $1 AND state = 'pending' RETURNING user_id, app_id",
                                 {request_id, std::string(request_state_name(state)), epoch(now), admin_id});
        if (!decided) return std::unexpected(decided.error());
        if (!*decided) return std::optional<RequestDecision>();
        const auto user_id = (*decided)->integer(0);
        const auto app_id = (*decided)->text(1);
        if (approve) {
            auto granted = db.query(
                "INSERT INTO grants (user_id, app_id, created_at) VALUES ($1, $2, $3) ON CONFLICT DO NOTHING",
                {user_id, app_id, epoch(now)});
            if (!granted) return std::unexpected(granted.error());
        }
        auto user = user_where(db, "u.id = $1", user_id);
        if (!user) return std::unexpected(user.error());
        if (!*user) return std::unexpected(Error("The request's account is gone"));
        return std::optional<RequestDecision>(RequestDecision{.email = (*user)->email, .app_id = app_id, .state = state});
    });
}

// ---- device sign-in ----

Result<bool> AccountStore::start_device_authorization(std::string_view device_code, std::string_view user_code,
                                                      std::string_view label, Time now) {
    // An expired row still holding this user code is deleted first, so the code can be issued
    // again before purge_expired runs. The result is false when the insert conflicts and adds
    // nothing. The new row expires at now + device_code_lifetime.
    return database_->transaction([&](Connection& db) -> Result<bool> {
        auto dropped = db.query("DELETE FROM device_authorizations WHERE user_code = $1 AND expires_at <= $2",
                                {std::string(user_code), epoch(now)});
        if (!dropped) return std::unexpected(dropped.error());
        return changed_any(db,
                           "INSERT INTO device_authorizations "
                           "(device_code_hash, user_code, label, state, created_at, expires_at) "
                           "VALUES ($1, $2, $3, 'pending', $4, $5) ON CONFLICT DO NOTHING RETURNING id",
                           {secret_hash(device_code), std::string(user_code), std::string(label), epoch(now),
                            epoch(now + device_code_lifetime)});
    });
}

namespace {

// Used and denied win over expiry; a pending or approved row reads expired once now reaches
// expires_at, e.g. expires_at 500 at now 500 is expired.
DeviceState device_state(std::string_view stored, std::int64_t expires_at, Time now) {
    if (stored == "used") return DeviceState::used;
    if (stored == "denied") return DeviceState::denied;
    if (expires_at <= epoch(now)) return DeviceState::expired;
    return stored == "approved" ? DeviceState::approved : DeviceState::pending;
}

}  // namespace

Result<std::optional<DeviceAuthorization>> AccountStore::find_device_authorization(std::string_view user_code,
                                                                                   Time now) {
    // The state is worked out from `now` at read time, so a pending row past its expiry reports
    // expired without any write.
    auto found = first_row(*database_,
                           "SELECT user_code, label, state, expires_at FROM device_authorizations WHERE user_code = $1",
                           {std::string(user_code)});
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::optional<DeviceAuthorization>();
    const Row& row = **found;
    return std::optional<DeviceAuthorization>(
        DeviceAuthorization{.user_code = row.text(0),
                            .label = row.text(1),
                            .state = device_state(row.text(2), row.integer(3), now),
                            .expires = time_at(row.integer(3))});
}

Result<bool> AccountStore::decide_device_authorization(std::string_view user_code, std::int64_t user_id,
                                                       bool approve, Time now) {
    // Changes only a pending row that has not expired, recording the deciding user even on a
    // denial. The result is false for an unknown, decided or expired code.
    return changed_any(*database_,
                       "UPDATE device_authorizations SET state = $3, user_id = $4 "
                       "WHERE user_code = $1 AND state = 'pending' AND expires_at > $2 RETURNING id",
                       {std::string(user_code), epoch(now), std::string(approve ? "approved" : "denied"), user_id});
}

Result<DevicePoll> AccountStore::poll_device(std::string_view device_code, std::string_view new_token, Time now) {
    // Hashed once and used by every statement in the poll.
    const auto code_hash = secret_hash(device_code);
    return database_->transaction([&](Connection& db) -> Result<DevicePoll> {
        // The one statement that may hand out the token: only one poll finds the row approved.
        auto used = first_row(db,
                              "UPDATE device_authorizations SET state = 'used' WHERE device_code_hash = $1 "
                              "AND state = 'approved' AND expires_at > $2 RETURNING user_id, label",
                              {code_hash, epoch(now)});
        if (!used) return std::unexpected(used.error());
        // The token is created in the same transaction that marks the row used, for the approving
        // user and with the authorization's label; only its hash is stored.
        if (*used) {
            const auto user_id = (*used)->integer(0);
            auto made = db.query(
                "INSERT INTO tokens (token_hash, user_id, label, created_at) VALUES ($1, $2, $3, $4)",
                {secret_hash(new_token), user_id, (*used)->text(1), epoch(now)});
            if (!made) return std::unexpected(made.error());
            auto user = user_where(db, "u.id = $1", user_id);
            if (!user) return std::unexpected(user.error());
            if (!*user) return std::unexpected(Error("The signed-in account is gone"));
            return DevicePoll{.status = DevicePollStatus::ok, .user = std::move(*user)};
        }
        auto found =
            first_row(db, "SELECT state, expires_at FROM device_authorizations WHERE device_code_hash = $1", {code_hash});
        if (!found) return std::unexpected(found.error());
        // Unknown covers a device code never issued and one whose row purge_expired has removed.
        if (!*found) return DevicePoll{.status = DevicePollStatus::unknown};
        switch (device_state((*found)->text(0), (*found)->integer(1), now)) {
        case DeviceState::used: return DevicePoll{.status = DevicePollStatus::used};
        case DeviceState::denied: return DevicePoll{.status = DevicePollStatus::denied};
        case DeviceState::expired: return DevicePoll{.status = DevicePollStatus::expired};
        case DeviceState::approved:  // taken by another poll between the two statements
        case DeviceState::pending: break;
        }
        return DevicePoll{.status = DevicePollStatus::pending};
    });
}

// ---- tokens ----

namespace {

// Last use is written at most once per `token_use_resolution`, so reading an account is not a
// write each time.
bool use_due(std::optional<std::int64_t> last_used, Time now) {
    // A token never used is due. With a last use at 1000 and a resolution of 60 seconds, a check
    // at 1059 is not due and one at 1060 is.
    return !last_used || *last_used + token_use_resolution.count() <= epoch(now);
}

// One statement for three reads, told apart by the first column: 0 the token with its user,
// 1 each grant, 2 each request, oldest first, so the latest of an app's requests comes last.
const std::string token_account_query =
    sql("SELECT 0, t.id, t.last_used_at, ", user_columns, ", NULL "
        "FROM tokens t JOIN users u ON u.id = t.user_id WHERE t.token_hash = $1 "
        "UNION ALL SELECT 1, NULL, NULL, NULL, g.app_id, NULL, NULL, NULL, NULL "
        "FROM grants g JOIN tokens t ON t.user_id = g.user_id WHERE t.token_hash = $1 "
        "UNION ALL SELECT 2, r.id, NULL, NULL, r.app_id, NULL, NULL, NULL, r.state "
        "FROM access_requests r JOIN tokens t ON t.user_id = r.user_id WHERE t.token_hash = $1 "
        "ORDER BY 1, 2, 5");

}  // namespace

Result<std::optional<TokenOwner>> AccountStore::authenticate_token(std::string_view token, Time now) {
    // The user's columns start at index 2, after the token id and last use.
    auto found = first_row(*database_,
                           sql("SELECT t.id, t.last_used_at, ", user_columns,
                               " FROM tokens t JOIN users u ON u.id = t.user_id WHERE t.token_hash = $1"),
                           {secret_hash(token)});
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::optional<TokenOwner>();
    TokenOwner owner{.token_id = (*found)->integer(0), .user = user_from(**found, 2)};
    // A failure to record the use fails the whole authentication.
    if (use_due((*found)->optional_integer(1), now))
        if (auto noted = note_token_use(owner.token_id, now); !noted) return std::unexpected(noted.error());
    return std::optional<TokenOwner>(std::move(owner));
}

Result<std::optional<TokenAccount>> AccountStore::read_token_account(std::string_view token, Time now) {
    // ORDER BY 1 puts the token's kind-0 row first. An unknown token matches no row in any of the
    // three parts, so the result is empty and the method returns none.
    auto rows = database_->read(token_account_query, {secret_hash(token)});
    if (!rows) return std::unexpected(rows.error());
    if (rows->empty() || rows->front().integer(0) != 0) return std::optional<TokenAccount>();
    const Row& first = rows->front();
    // Only notes whether a write is due; token_account does the writing.
    TokenAccount account{.owner = {.token_id = first.integer(1), .user = user_from(first, 3)},
                         .use_due = use_due(first.optional_integer(2), now)};
    // Kind 1 rows are grants in app_id order. Every other row is a request, ordered by id, so each
    // app keeps the state of its newest request.
    for (auto row = rows->begin() + 1; row != rows->end(); ++row) {
        if (row->integer(0) == 1)
            account.grants.push_back(row->text(4));
        else
            account.requests[row->text(4)] = request_state_from(row->text(8));
    }
    return std::optional<TokenAccount>(std::move(account));
}

Status AccountStore::note_token_use(std::int64_t token_id, Time now) {
    // Writes unconditionally; callers check use_due first.
    return done(database_->query("UPDATE tokens SET last_used_at = $2 WHERE id = $1", {token_id, epoch(now)}));
}

Result<std::optional<TokenAccount>> AccountStore::token_account(std::string_view token, Time now) {
    // A read error, or no account, is returned unchanged.
    auto account = read_token_account(token, now);
    if (account && *account && (*account)->use_due) {
        if (auto noted = note_token_use((*account)->owner.token_id, now); !noted) return std::unexpected(noted.error());
        (*account)->use_due = false;
    }
    return account;
}

Result<bool> AccountStore::revoke_token(std::string_view token) {
    // True only when a token with this secret existed and was deleted.
    return changed_any(*database_, "DELETE FROM tokens WHERE token_hash = $1 RETURNING id", {secret_hash(token)});
}

Result<bool> AccountStore::revoke_token(std::int64_t token_id, std::int64_t acting_user_id) {
    // Deletes only when the acting user owns the token or is an admin. The result is false for an
    // unknown id and for another user's token when the actor is not an admin.
    return changed_any(*database_,
                       "DELETE FROM tokens WHERE id = $1 AND (user_id = $2 OR "
                       "EXISTS (SELECT 1 FROM users WHERE id = $2 AND admin = 1)) RETURNING id",
                       {token_id, acting_user_id});
}

Result<std::vector<TokenInfo>> AccountStore::user_tokens(std::int64_t user_id) {
    // token_query ends in a space, so the clause can be appended directly; tokens come in id
    // order.
    return tokens_from(database_->query(sql(token_query, "WHERE t.user_id = $1 ORDER BY t.id"), {user_id}));
}

Result<std::vector<TokenInfo>> AccountStore::all_tokens() {
    return tokens_from(database_->query(sql(token_query, "ORDER BY t.id")));
}

// ---- browser sessions ----

Status AccountStore::create_session(std::string_view session_secret, std::optional<std::int64_t> user_id,
                                    std::string_view csrf_secret, Time expires, Time now) {
    // A session without a user stores NULL; the CSRF secret is stored as given, not hashed.
    return done(database_->query(
        "INSERT INTO sessions (session_hash, user_id, csrf_secret, created_at, expires_at) "
        "VALUES ($1, $2, $3, $4, $5)",
        {secret_hash(session_secret), user_id ? SqlValue(*user_id) : SqlValue(nullptr), std::string(csrf_secret),
         epoch(now), epoch(expires)}));
}

Result<std::optional<Session>> AccountStore::find_session(std::string_view session_secret, Time now) {
    // Sessions past expires_at are not found, though their rows stay until purge_expired. The LEFT
    // JOIN keeps sessions without a user, whose user columns come back NULL.
    auto found = first_row(
        *database_,
        sql("SELECT s.id, s.csrf_secret, s.expires_at, ", user_columns,
            " FROM sessions s LEFT JOIN users u ON u.id = s.user_id WHERE s.session_hash = $1 AND s.expires_at > $2"),
        {secret_hash(session_secret), epoch(now)});
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::optional<Session>();
    const Row& row = **found;
    Session session{.id = row.integer(0), .csrf_secret = row.text(1), .expires = time_at(row.integer(2))};
    // Column 3 is u.id, which is NULL only when the session has no user.
    if (!row.is_null(3)) session.user = user_from(row, 3);
    return std::optional<Session>(std::move(session));
}

Status AccountStore::delete_session(std::string_view session_secret) {
    // Succeeds even when no session matched.
    return done(database_->query("DELETE FROM sessions WHERE session_hash = $1", {secret_hash(session_secret)}));
}

// ---- e-mail sign-in ----

Status AccountStore::create_email_code(std::string_view email, std::string_view link_secret,
                                       std::string_view short_code, Time now) {
    // The short code is hashed together with the e-mail key, so one code under two addresses gives
    // two hashes, and using it requires the address.
    const auto key = email_key(email);
    return done(database_->query(
        "INSERT INTO email_codes (email, link_hash, code_hash, created_at, expires_at) VALUES ($1, $2, $3, $4, $5)",
        {key, secret_hash(link_secret), secret_hash(key + ":" + std::string(short_code)), epoch(now),
         epoch(now + email_code_lifetime)}));
}

Result<std::optional<std::string>> AccountStore::use_email_link(std::string_view link_secret, Time now) {
    // One guarded UPDATE claims the link once. It fails for a used or expired code and for one
    // that has reached email_code_attempts misses. The address returned is the stored, normalised
    // key.
    auto used = first_row(*database_,
                          "UPDATE email_codes SET used_at = $2 WHERE link_hash = $1 "
                          "AND used_at IS NULL AND expires_at > $2 AND attempts < $3 RETURNING email",
                          {secret_hash(link_secret), epoch(now), std::int64_t{email_code_attempts}});
    if (!used) return std::unexpected(used.error());
    if (!*used) return std::optional<std::string>();
    return std::optional<std::string>((*used)->text(0));
}

Result<bool> AccountStore::use_email_code(std::string_view email, std::string_view short_code, Time now) {
    const auto key = email_key(email);
    // On a miss, every unused, unexpired code for the address gains an attempt. After
    // email_code_attempts wrong guesses, those codes stop working, and so do their links, since
    // use_email_link checks attempts too.
    return database_->transaction([&](Connection& db) -> Result<bool> {
        auto used = changed_any(db,
                                "UPDATE email_codes SET used_at = $3 WHERE email = $1 AND code_hash = $2 "
                                "AND used_at IS NULL AND expires_at > $3 AND attempts < $4 RETURNING id",
                                {key, secret_hash(key + ":" + std::string(short_code)), epoch(now),
                                 std::int64_t{email_code_attempts}});
        // A failure or a successful use is returned as it is; only a miss goes on to count.
        if (!used || *used) return used;
        auto counted = db.query(
            "UPDATE email_codes SET attempts = attempts + 1 "
            "WHERE email = $1 AND used_at IS NULL AND expires_at > $2 AND attempts < $3",
            {key, epoch(now), std::int64_t{email_code_attempts}});
        if (!counted) return std::unexpected(counted.error());
        return false;
    });
}

// ---- OpenID Connect login states ----

Status AccountStore::save_login_state(std::string_view state, const LoginState& login, Time now) {
    // Only the state is hashed; the nonce and code verifier are stored as given, since
    // take_login_state must return them.
    return done(database_->query(
        "INSERT INTO login_states (state_hash, nonce, code_verifier, created_at, expires_at) "
        "VALUES ($1, $2, $3, $4, $5)",
        {secret_hash(state), login.nonce, login.code_verifier, epoch(now), epoch(now + login_state_lifetime)}));
}

Result<std::optional<LoginState>> AccountStore::take_login_state(std::string_view state, Time now) {
    // The row is deleted before its expiry is checked, so each state is consumed by the first
    // take, even an expired one, which then returns none.
    auto taken = first_row(*database_,
                           "DELETE FROM login_states WHERE state_hash = $1 RETURNING nonce, code_verifier, expires_at",
                           {secret_hash(state)});
    if (!taken) return std::unexpected(taken.error());
    if (!*taken || (*taken)->integer(2) <= epoch(now)) return std::optional<LoginState>();
    return std::optional<LoginState>(LoginState{.nonce = (*taken)->text(0), .code_verifier = (*taken)->text(1)});
}

// ---- rate limits ----

Result<RateLimitHit> AccountStore::hit_rate_limit(std::string_view bucket, std::int64_t limit, seconds window,
                                                  Time now) {
    // One statement, so hits from several servers at once are all counted.
    auto counted = first_row(*database_,
                             "INSERT INTO rate_limits (bucket, window_end, hits) VALUES ($1, $2, 1) "
                             "ON CONFLICT (bucket) DO UPDATE SET "
                             "hits = CASE WHEN rate_limits.window_end <= $3 THEN 1 ELSE rate_limits.hits + 1 END, "
                             "window_end = CASE WHEN rate_limits.window_end <= $3 THEN $2 ELSE rate_limits.window_end END "
                             "RETURNING hits, window_end",
                             {std::string(bucket), epoch(now + window), epoch(now)});
    if (!counted) return std::unexpected(counted.error());
    if (!*counted) return std::unexpected(Error("The rate limit could not be counted"));
    const auto hits = (*counted)->integer(0);
    // With a 60-second window: a first hit at 100 stores hits 1 and window_end 160. A hit at 130
    // gives hits 2. A hit at 160 finds the window ended and restarts at hits 1 with window_end
    // 220. Hits past `limit` are still counted but are not allowed.
    return RateLimitHit{.hits = hits, .allowed = hits <= limit, .window_end = time_at((*counted)->integer(1))};
}

// ---- housekeeping ----

Status AccountStore::purge_expired(Time now) {
    // All deletions share one transaction, so either every table is purged or none is.
    return database_->transaction([&](Connection& db) -> Result<void> {
        const std::int64_t at = epoch(now);
        const std::int64_t long_ago = epoch(now - expired_kept);
        // Sessions, login states and rate-limit windows go as soon as they end. Device
        // authorizations and e-mail codes stay expired_kept longer.
        const std::pair<std::string_view, std::int64_t> purges[] = {
            {"DELETE FROM sessions WHERE expires_at <= $1", at},
            {"DELETE FROM login_states WHERE expires_at <= $1", at},
            {"DELETE FROM rate_limits WHERE window_end <= $1", at},
            {"DELETE FROM device_authorizations WHERE expires_at <= $1", long_ago},
            {"DELETE FROM email_codes WHERE expires_at <= $1", long_ago},
        };
        for (const auto& [statement, before] : purges)
            if (auto purged = db.query(statement, {before}); !purged) return std::unexpected(purged.error());
        return {};
    });
}

}  // namespace corvane::server
