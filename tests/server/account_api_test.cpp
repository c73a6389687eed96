// The launcher's JSON paths through real HTTP: the device road, the account, access requests,
// sign-out, and what bad input gets.
#include <gtest/gtest.h>

#include <regex>

#include "api/device_sign_in.h"
#include "api/random_secret.h"
#include "fixtures/fixtures.h"
#include "server/api_server.h"

namespace corvane::server::kit {
namespace {

using nlohmann::json;

// Starts a device sign-in with a fixed label and returns the parsed answer; later helpers read its
// "device_code" and "user_code".
json start(ApiServer& api) { return post_json(api.url() + "/api/device/start", {{"label", "Corvane on Mac"}}).json(); }

// Sends back only the device code of a started sign-in and returns the raw answer, so tests can
// check both status and body.
HttpAnswer poll(ApiServer& api, const json& started) {
    return post_json(api.url() + "/api/device/poll", {{"device_code", started["device_code"]}});
}

// Adds the user straight to the store rather than over HTTP and returns its id; admin and all
// default to false.
std::int64_t user_id(ApiServer& api, const std::string& email, bool admin = false, bool all = false) {
    return api.store().add_user(email, admin, all, api.now())->user.id;
}

TEST(DeviceSignIn, StartGivesCodesToShowAndPollWith) {
    ApiServer api;
    auto answer = post_json(api.url() + "/api/device/start", {{"label", "Corvane on Mac"}});
    ASSERT_EQ(answer.status, 200);
    auto started = answer.json();
    std::string code = started["user_code"];
    // Two groups of four letters from a 20-consonant alphabet with no vowels, such as "BCDF-GHJK".
    EXPECT_TRUE(std::regex_match(code, std::regex("[BCDFGHJKLMNPQRSTVWXZ]{4}-[BCDFGHJKLMNPQRSTVWXZ]{4}"))) << code;
    // 256 bits at 6 bits per base64 character is 42.67, so at least 43 characters.
    EXPECT_GE(started["device_code"].get<std::string>().size(), 43u);  // 256 bits in base64
    EXPECT_EQ(started["verify_url"], std::string(ApiServer::public_url) + "/device?code=" + code);
    EXPECT_EQ(started["interval"], 5);
    EXPECT_EQ(started["expires_in"], 900);
    EXPECT_NE(start(api)["device_code"], started["device_code"]);
    // The store is searched with the normalized code, which proves the label sent to start was
    // kept.
    EXPECT_EQ(api.store().find_device_authorization(*server::normal_user_code(code), api.now()).value()->label,
              "Corvane on Mac");
}

TEST(DeviceSignIn, StartsAreLimitedPerClientAddress) {
    ApiServer api;
    auto started = [&] { return post_json(api.url() + "/api/device/start", {{"label", "Corvane on Mac"}}); };
    // Thirty starts from one address pass; the thirty-first gets 429 until the api's clock moves a
    // minute on.
    for (int i = 0; i < 30; ++i) ASSERT_EQ(started().status, 200) << i;
    const auto refused = started();
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.json()["error"], "Too many sign-ins were started from this network. Wait a minute, then try again.");
    api.advance(std::chrono::minutes(1));
    EXPECT_EQ(started().status, 200);
}

TEST(DeviceSignIn, ConfirmedCodeYieldsItsTokenOnce) {
    ApiServer api;
    auto started = start(api);
    EXPECT_EQ(poll(api, started).json(), json({{"status", "pending"}}));

    // People type the code in any case, with or without its dash.
    std::string typed = started["user_code"].get<std::string>();
    // Dropping index 4 removes the dash, so "BCDF-GHJK" becomes "BCDFGHJK" and then "bcdfghjk"
    // after lowercasing.
    typed.erase(4, 1);
    for (auto& c : typed) c = static_cast<char>(std::tolower(c));
    // The mixed-case address comes back lowercased in the poll answer below.
    auto id = user_id(api, "Ada@Example.com");
    EXPECT_TRUE(server::confirm_device_sign_in(api.store(), typed, id, true, api.now()).value());

    auto ok = poll(api, started);
    ASSERT_EQ(ok.status, 200);
    EXPECT_EQ(ok.json()["status"], "ok");
    EXPECT_EQ(ok.json()["email"], "ada@example.com");
    std::string token = ok.json()["token"];
    EXPECT_GE(token.size(), 43u);

    // The token is handed out only once: a second poll is refused with 400, yet the token already
    // given still signs in on /api/me.
    auto again = poll(api, started);
    EXPECT_EQ(again.status, 400);
    EXPECT_TRUE(again.json()["error"].is_string());
    EXPECT_EQ(http({.url = api.url() + "/api/me", .token = token}).json()["email"], "ada@example.com");
}

TEST(DeviceSignIn, DeniedExpiredAndUnknownCodes) {
    ApiServer api;
    auto id = user_id(api, "ada@example.com");

    auto denied = start(api);
    EXPECT_TRUE(server::confirm_device_sign_in(api.store(), denied["user_code"].get<std::string>(), id, false, api.now()).value());
    EXPECT_EQ(poll(api, denied).json(), json({{"status", "denied"}}));
    // A decided code cannot be decided again.
    EXPECT_FALSE(server::confirm_device_sign_in(api.store(), denied["user_code"].get<std::string>(), id, true, api.now()).value());

    auto late = start(api);
    // 15 minutes and one second is past the 900 seconds of expires_in, so the code can no longer
    // be approved and polls as expired.
    api.advance(std::chrono::minutes(15) + std::chrono::seconds(1));
    EXPECT_FALSE(server::confirm_device_sign_in(api.store(), late["user_code"].get<std::string>(), id, true, api.now()).value());
    EXPECT_EQ(poll(api, late).json(), json({{"status", "expired"}}));

    // An unknown device code reads as expired rather than as an error, and text that is no user
    // code makes confirm return false.
    EXPECT_EQ(poll(api, {{"device_code", "never-issued"}}).json(), json({{"status", "expired"}}));
    EXPECT_FALSE(server::confirm_device_sign_in(api.store(), "not a code", id, true, api.now()).value());
}

TEST(DeviceSignIn, ApprovedButExpiredCodeYieldsNoToken) {
    ApiServer api;
    auto started = start(api);
    EXPECT_TRUE(server::confirm_device_sign_in(api.store(), started["user_code"].get<std::string>(), user_id(api, "a@example.com"), true,
                                               api.now())
                    .value());
    // An approval does not outlive expiry: 16 minutes after start, the approved code polls as
    // expired and yields no token.
    api.advance(std::chrono::minutes(16));
    EXPECT_EQ(poll(api, started).json(), json({{"status", "expired"}}));
}

TEST(UserCodes, TypedFormsAndAlphabet) {
    struct Case {
        std::string typed;
        std::optional<std::string> code;
    };
    // Spaces and one dash are ignored and case is folded; wrong lengths, vowels, the empty string
    // and an underscore give no code.
    std::vector<Case> cases = {
        {"BCDF-GHJK", "BCDFGHJK"}, {"bcdfghjk", "BCDFGHJK"}, {" bcdf - ghjk ", "BCDFGHJK"},
        {"BCDF-GHJ", std::nullopt}, {"BCDF-GHJKL", std::nullopt}, {"ABCD-EFGH", std::nullopt},  // vowels
        {"", std::nullopt},         {"BCDF_GHJK", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(server::normal_user_code(c.typed), c.code) << c.typed;
    // Every generated code is already in normal form.
    for (int i = 0; i < 200; ++i) {
        auto code = server::random_user_code().value();
        ASSERT_EQ(server::normal_user_code(code), code);
    }
    EXPECT_EQ(server::display_user_code("BCDFGHJK"), "BCDF-GHJK");
}

TEST(Account, MeTellsWhoIsSignedInAndWhatTheyMayInstall) {
    ApiServer api;
    auto admin = api.sign_in("admin@example.com", true, false);
    auto everything = api.sign_in("all@example.com", false, true);
    auto granted = api.sign_in("granted@example.com");
    auto granted_user = api.store().find_user("granted@example.com").value()->id;
    ASSERT_TRUE(api.store().grant(granted_user, "old-alpha", api.now()));  // made under the former id
    ASSERT_TRUE(api.store().grant(granted_user, "beta", api.now()));
    auto asking = api.sign_in("asking@example.com");
    ASSERT_EQ(post_json(api.url() + "/api/requests", {{"app_id", "old-alpha"}, {"note", "please"}}, asking).json(),
              json({{"status", "pending"}}));
    auto revoked = api.sign_in("gone@example.com");
    ASSERT_EQ(post_json(api.url() + "/api/signout", json(nullptr), revoked).status, 200);

    struct Case {
        std::string name;
        std::optional<std::string> token;
        json expected;
    };
    json signed_out = {{"signedIn", false}};
    // Admin and all see every app; the grant made as "old-alpha" shows as "alpha", and so does the
    // request made for it; any missing, unknown, empty or revoked token gets status 200 and
    // signedIn false, not 401.
    std::vector<Case> cases = {
        {"admin", admin,
         {{"signedIn", true}, {"email", "admin@example.com"}, {"admin", true}, {"all", false},
          {"apps", {"alpha", "beta", "gamma"}}, {"requests", json::object()}}},
        {"all", everything,
         {{"signedIn", true}, {"email", "all@example.com"}, {"admin", false}, {"all", true},
          {"apps", {"alpha", "beta", "gamma"}}, {"requests", json::object()}}},
        {"grants", granted,
         {{"signedIn", true}, {"email", "granted@example.com"}, {"admin", false}, {"all", false},
          {"apps", {"alpha", "beta"}}, {"requests", json::object()}}},
        {"requests", asking,
         {{"signedIn", true}, {"email", "asking@example.com"}, {"admin", false}, {"all", false},
          {"apps", json::array()}, {"requests", {{"alpha", "pending"}}}}},
        {"no token", std::nullopt, signed_out},
        {"unknown token", "not-a-token", signed_out},
        {"empty token", "", signed_out},
        {"revoked token", revoked, signed_out},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = http({.url = api.url() + "/api/me", .token = c.token});
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.json(), c.expected);
    }
}

TEST(Account, MeNotesTheTokensUseAtMostOnceAMinute) {
    ApiServer api;
    auto token = api.sign_in("ada@example.com");
    auto id = api.store().find_user("ada@example.com").value()->id;
    auto last_used = [&] { return api.store().user_tokens(id).value().at(0).last_used; };
    auto me = [&] { ASSERT_EQ(http({.url = api.url() + "/api/me", .token = token}).json()["signedIn"], true); };

    const auto first = api.now();
    me();
    // The first use sets last_used; 30 seconds later it is unchanged, and only when a full minute
    // has passed is it moved to the new time.
    EXPECT_EQ(last_used(), first);
    api.advance(std::chrono::seconds(30));
    me();
    EXPECT_EQ(last_used(), first);
    api.advance(std::chrono::seconds(30));
    me();
    EXPECT_EQ(last_used(), api.now());
}

TEST(Account, AccessRequests) {
    ApiServer api;
    auto token = api.sign_in("ada@example.com");
    auto admin = api.sign_in("admin@example.com", true);
    auto id = api.store().find_user("ada@example.com").value()->id;
    ASSERT_TRUE(api.store().grant(id, "beta", api.now()));
    auto ask = [&](const json& body, std::optional<std::string> with = std::nullopt) {
        return post_json(api.url() + "/api/requests", body, with ? with : token);
    };

    // Asking again for alpha, also under its old id, keeps a single pending request, and that
    // request keeps the first note.
    EXPECT_EQ(ask({{"app_id", "alpha"}, {"note", "for a film"}}).json(), json({{"status", "pending"}}));
    EXPECT_EQ(ask({{"app_id", "alpha"}, {"note", ""}}).json(), json({{"status", "pending"}}));
    EXPECT_EQ(ask({{"app_id", "old-alpha"}}).json(), json({{"status", "pending"}}));
    auto pending = api.store().pending_requests().value();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].app_id, "alpha");
    EXPECT_EQ(pending[0].note, "for a film");

    // An app already granted, or any app asked for by an admin, answers granted without adding a
    // pending request.
    EXPECT_EQ(ask({{"app_id", "beta"}, {"note", nullptr}}).json(), json({{"status", "granted"}}));
    EXPECT_EQ(ask({{"app_id", "gamma"}}, admin).json(), json({{"status", "granted"}}));

    // An unknown app gets 400, no token gets 401, and a 2001-character note gets 400; none of
    // these adds a pending request.
    auto unknown = ask({{"app_id", "delta"}, {"note", ""}});
    EXPECT_EQ(unknown.status, 400);
    EXPECT_TRUE(unknown.json()["error"].is_string());
    auto signed_out = post_json(api.url() + "/api/requests", {{"app_id", "alpha"}});
    EXPECT_EQ(signed_out.status, 401);
    EXPECT_EQ(signed_out.json(), json({{"error", "Sign in first"}}));
    auto long_note = ask({{"app_id", "gamma"}, {"note", std::string(2001, 'n')}});
    EXPECT_EQ(long_note.status, 400);
    EXPECT_EQ(api.store().pending_requests().value().size(), 1u);
}

TEST(Account, SignOutRevokesOnlyTheCallersToken) {
    ApiServer api;
    auto first = api.sign_in("ada@example.com");
    auto second = api.sign_in("ada@example.com");
    EXPECT_EQ(post_json(api.url() + "/api/signout", json(nullptr), first).status, 200);
    EXPECT_EQ(http({.url = api.url() + "/api/me", .token = first}).json()["signedIn"], false);
    EXPECT_EQ(http({.url = api.url() + "/api/me", .token = second}).json()["signedIn"], true);
    // Signing out again, or without a token, is no failure.
    EXPECT_EQ(http({.method = "POST", .url = api.url() + "/api/signout", .token = first}).status, 200);
    EXPECT_EQ(http({.method = "POST", .url = api.url() + "/api/signout"}).status, 200);
}

TEST(Account, BadInputGetsAJsonErrorAndNoCrash) {
    ApiServer api;
    auto token = api.sign_in("ada@example.com");
    // 5000 nested brackets, so the parser is checked for refusing deep nesting rather than
    // crashing.
    std::string deep = std::string(5000, '[') + std::string(5000, ']');
    struct Case {
        std::string name;
        HttpCall call;
        long status;
    };
    const std::string u = api.url();
    std::vector<Case> cases = {
        {"malformed", {.method = "POST", .url = u + "/api/device/poll", .body = "{\"device_code\":"}, 400},
        {"deeply nested", {.method = "POST", .url = u + "/api/device/poll", .body = deep}, 400},
        {"deeply nested member",
         {.method = "POST", .url = u + "/api/device/start", .body = "{\"label\":" + deep + "}"}, 400},
        {"not an object", {.method = "POST", .url = u + "/api/device/poll", .body = "[\"code\"]"}, 400},
        {"wrong type", {.method = "POST", .url = u + "/api/device/poll", .body = R"({"device_code":5})"}, 400},
        {"missing field", {.method = "POST", .url = u + "/api/device/poll", .body = "{}"}, 400},
        {"label of the wrong type", {.method = "POST", .url = u + "/api/device/start", .body = R"({"label":[]})"}, 400},
        {"app id of the wrong type",
         {.method = "POST", .url = u + "/api/requests", .body = R"({"app_id":true})", .token = token}, 400},
        {"note of the wrong type",
         {.method = "POST", .url = u + "/api/requests", .body = R"({"app_id":"alpha","note":{}})", .token = token}, 400},
        {"invalid UTF-8", {.method = "POST", .url = u + "/api/device/start", .body = "{\"label\":\"\xff\"}"}, 400},
        {"oversized", {.method = "POST", .url = u + "/api/device/start", .body = "{\"label\":\"" + std::string(70000, 'a') + "\"}"}, 413},
        {"wrong method", {.method = "GET", .url = u + "/api/device/start"}, 405},
        {"wrong method on me", {.method = "POST", .url = u + "/api/me", .body = "{}"}, 405},
        {"unknown path", {.url = u + "/api/nothing"}, 404},
    };
    // Every case must answer with a JSON body whose "error" is text, and afterwards the server
    // still serves a signed-in /api/me.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = http(c.call);
        EXPECT_EQ(answer.status, c.status) << answer.body;
        EXPECT_TRUE(answer.json()["error"].is_string()) << answer.body;
    }
    EXPECT_EQ(http({.url = u + "/api/me", .token = token}).json()["signedIn"], true);
}

TEST(Account, LabelsAreOneShortLine) {
    ApiServer api;
    auto id = user_id(api, "ada@example.com");
    struct Case {
        json label;
        std::string stored;
    };
    // Newlines and tabs are removed without a space and the ends are trimmed; null or empty
    // becomes "Unnamed device"; the limit is 100 bytes, so 98 a's and the two-byte é fit, but with
    // 99 a's the é is dropped whole.
    std::vector<Case> cases = {
        {"Corvane on Mac", "Corvane on Mac"},
        {"  two\nlines\t ", "twolines"},
        {nullptr, "Unnamed device"},
        {"", "Unnamed device"},
        {std::string(98, 'a') + "é", std::string(98, 'a') + "é"},
        {std::string(99, 'a') + "é", std::string(99, 'a')},  // never half a character
    };
    for (const auto& c : cases) {
        auto started = post_json(api.url() + "/api/device/start", {{"label", c.label}}).json();
        ASSERT_TRUE(server::confirm_device_sign_in(api.store(), started["user_code"].get<std::string>(), id, true, api.now()).value());
        // The poll issues the token that carries the label, so back() is the token of this case.
        poll(api, started);
        EXPECT_EQ(api.store().user_tokens(id).value().back().label, c.stored) << c.label;
    }
}

TEST(Account, DatabaseHoldsNoSecretInTheClear) {
    ApiServer api;
    auto started = start(api);
    std::string device_code = started["device_code"];
    ASSERT_TRUE(server::confirm_device_sign_in(api.store(), started["user_code"].get<std::string>(), user_id(api, "ada@example.com"), true,
                                               api.now())
                    .value());
    std::string token = poll(api, started).json()["token"];
    ASSERT_EQ(http({.url = api.url() + "/api/me", .token = token}).json()["signedIn"], true);

    std::string raw;
    // Reads the database file together with any "-wal" or "-journal" companion, since secrets
    // could sit in those as well.
    for (const char* suffix : {"", "-wal", "-journal"})
        if (fs::exists(api.database_file().string() + suffix))
            raw += fixtures::read_file(api.database_file().string() + suffix);
    ASSERT_FALSE(raw.empty());
    // Neither the token nor the device code may appear anywhere in the stored bytes.
    EXPECT_EQ(raw.find(token), std::string::npos);
    EXPECT_EQ(raw.find(device_code), std::string::npos);
}

}  // namespace
}  // namespace corvane::server::kit
