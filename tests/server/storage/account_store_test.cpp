/*
 * Runs the same tests against every store backend that `backends()` lists, each through `store()`
 * with times taken as offsets from one fixed start. The tests fix AccountStore's rules: users are
 * found by a trimmed, case-blind address and keep the flags they are given; one request is pending
 * per user and app; a device authorization goes from start through decision to a single poll that
 * issues a token. They also cover token use timestamps, sessions, mailed codes, login states,
 * rate-limit windows, and which expired rows a purge drops. Many end times are checked to the
 * second, and a time equal to the end already counts as past it.
 */
#include "storage/account_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store_backends.h"

namespace corvane::server::kit {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

using Users = StoreTest;

// The first sign-in creates the user with a lower-cased address, no flags and the sign-in time as
// `created`. A later sign-in with spaces around the address and other capitals finds the same user
// and leaves `created` alone. Lookups by address or by id give an empty optional for unknown
// users.
TEST_P(Users, AreMadeAtFirstSignInAndFoundWithoutRegardToCase) {
    const User first = must(store().sign_in_user("Ada@Example.org", t0));
    EXPECT_EQ(first.email, "ada@example.org");
    EXPECT_FALSE(first.admin);
    EXPECT_FALSE(first.all);
    EXPECT_EQ(first.created, t0);

    const User again = must(store().sign_in_user(" ada@EXAMPLE.org ", t0 + minutes(5)));
    EXPECT_EQ(again.id, first.id);
    EXPECT_EQ(again.created, t0);

    EXPECT_EQ(must(store().find_user("ADA@example.org"))->id, first.id);
    EXPECT_EQ(must(store().find_user(first.id))->email, "ada@example.org");
    EXPECT_FALSE(must(store().find_user("bob@example.org")));
    EXPECT_FALSE(must(store().find_user(first.id + 1000)));
}

// `add_user` reports whether it created the user. A second add with admin false and all true keeps
// admin and adds all, so flags are only ever added, and a later sign-in keeps both.
TEST_P(Users, AddGivesFlagsAndNeverTakesThemAway) {
    const auto added = must(store().add_user("root@example.org", true, false, t0));
    EXPECT_TRUE(added.created);
    EXPECT_TRUE(added.user.admin);
    EXPECT_FALSE(added.user.all);

    const auto raised = must(store().add_user("root@example.org", false, true, t0));
    EXPECT_FALSE(raised.created);
    EXPECT_EQ(raised.user.id, added.user.id);
    EXPECT_TRUE(raised.user.admin);
    EXPECT_TRUE(raised.user.all);

    const User signed_in = must(store().sign_in_user("root@example.org", t0));
    EXPECT_TRUE(signed_in.admin);
    EXPECT_TRUE(signed_in.all);
}

// The list is ordered by address, "amy" before "zed", and each user's grants are sorted. Granting
// "vfx" twice still leaves two grants, "color" and "vfx".
TEST_P(Users, AreListedByAddressWithTheirGrants) {
    const User zed = must(store().sign_in_user("zed@example.org", t0));
    const User amy = must(store().add_user("amy@example.org", false, true, t0)).user;
    must(store().grant(zed.id, "vfx", t0));
    must(store().grant(zed.id, "color", t0));
    must(store().grant(zed.id, "vfx", t0));  // granting twice keeps one grant

    const auto users = must(store().list_users());
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[0].user.id, amy.id);
    EXPECT_TRUE(users[0].user.all);
    EXPECT_THAT(users[0].apps, IsEmpty());
    EXPECT_EQ(users[1].user.id, zed.id);
    EXPECT_THAT(users[1].apps, ElementsAre("color", "vfx"));
    EXPECT_THAT(must(store().grants(zed.id)), ElementsAre("color", "vfx"));
}

// Quotes, semicolons and SQL words in an address and an app id come back exactly as given, and the
// user table still holds one row.
TEST_P(Users, KeepTextThatLooksLikeSqlAsText) {
    const std::string odd = "o'brien\"; drop table users; --@example.org";
    const User user = must(store().sign_in_user(odd, t0));
    EXPECT_EQ(user.email, odd);
    must(store().grant(user.id, "app'); DELETE FROM grants; --", t0));
    EXPECT_THAT(must(store().grants(user.id)), ElementsAre("app'); DELETE FROM grants; --"));
    EXPECT_EQ(must(store().list_users()).size(), 1u);
}

using AccessRequests = StoreTest;

// A repeat while a request for the same user and app is pending answers the existing id with
// `created` false. A request for another app or from another user makes a new one. Pending
// requests come out in creation order, so bob's request, made last at 3 s, is third.
TEST_P(AccessRequests, OnePendingPerUserAndAppARepeatAnswersIt) {
    const User ada = must(store().sign_in_user("ada@example.org", t0));
    const User bob = must(store().sign_in_user("bob@example.org", t0));
    const auto first = must(store().request_access(ada.id, "vfx", "for the trailer", t0));
    EXPECT_TRUE(first.created);
    const auto repeat = must(store().request_access(ada.id, "vfx", "please", t0 + seconds(1)));
    EXPECT_FALSE(repeat.created);
    EXPECT_EQ(repeat.id, first.id);
    const auto other_app = must(store().request_access(ada.id, "color", "", t0 + seconds(2)));
    const auto other_user = must(store().request_access(bob.id, "vfx", "", t0 + seconds(3)));
    EXPECT_TRUE(other_app.created);
    EXPECT_TRUE(other_user.created);

    const auto pending = must(store().pending_requests());
    ASSERT_EQ(pending.size(), 3u);
    EXPECT_EQ(pending[0].id, first.id);
    EXPECT_EQ(pending[0].email, "ada@example.org");
    EXPECT_EQ(pending[0].app_id, "vfx");
    EXPECT_EQ(pending[0].note, "for the trailer");
    EXPECT_EQ(pending[0].created, t0);
    EXPECT_EQ(pending[2].user_id, bob.id);

    EXPECT_THAT(must(store().user_requests(ada.id)),
                UnorderedElementsAre(Pair("vfx", RequestState::pending), Pair("color", RequestState::pending)));
}

// Approval grants the app, moves the request out of the pending list and answers the address, app
// and state, so the caller can mail the user.
TEST_P(AccessRequests, ApprovalGrantsTheAppAndTellsWhomToMail) {
    const User admin = must(store().add_user("root@example.org", true, false, t0)).user;
    const User ada = must(store().sign_in_user("ada@example.org", t0));
    const auto request = must(store().request_access(ada.id, "vfx", "", t0));

    const auto decision = must(store().decide_request(request.id, true, admin.id, t0 + minutes(1)));
    ASSERT_TRUE(decision);
    EXPECT_EQ(decision->email, "ada@example.org");
    EXPECT_EQ(decision->app_id, "vfx");
    EXPECT_EQ(decision->state, RequestState::approved);
    EXPECT_THAT(must(store().grants(ada.id)), ElementsAre("vfx"));
    EXPECT_THAT(must(store().user_requests(ada.id)), ElementsAre(Pair("vfx", RequestState::approved)));
    EXPECT_THAT(must(store().pending_requests()), IsEmpty());

    // Decided once: a second decision (a second administrator, a double click) changes nothing.
    EXPECT_FALSE(must(store().decide_request(request.id, false, admin.id, t0 + minutes(2))));
    // An id that never existed is refused the same way, as an empty result.
    EXPECT_FALSE(must(store().decide_request(request.id + 100, true, admin.id, t0)));
    EXPECT_THAT(must(store().user_requests(ada.id)), ElementsAre(Pair("vfx", RequestState::approved)));
}

// A denial grants nothing. A new request for the same app then gets a new id, and `user_requests`
// shows that app's latest state, pending, rather than the denial.
TEST_P(AccessRequests, AfterADenialANewRequestIsPendingAgain) {
    const User admin = must(store().add_user("root@example.org", true, false, t0)).user;
    const User ada = must(store().sign_in_user("ada@example.org", t0));
    const auto first = must(store().request_access(ada.id, "vfx", "", t0));
    const auto decision = must(store().decide_request(first.id, false, admin.id, t0));
    ASSERT_TRUE(decision);
    EXPECT_EQ(decision->state, RequestState::denied);
    EXPECT_THAT(must(store().grants(ada.id)), IsEmpty());
    EXPECT_THAT(must(store().user_requests(ada.id)), ElementsAre(Pair("vfx", RequestState::denied)));

    const auto second = must(store().request_access(ada.id, "vfx", "again", t0 + minutes(1)));
    EXPECT_TRUE(second.created);
    EXPECT_NE(second.id, first.id);
    EXPECT_THAT(must(store().user_requests(ada.id)), ElementsAre(Pair("vfx", RequestState::pending)));
}

using DeviceSignIn = StoreTest;

// Polling before the decision answers pending and issues no token. After approval, the first poll
// answers ok and its token becomes the sign-in, created at that poll's time with the device's
// label. The next poll answers used. Tokens offered by polls that did not answer ok are never
// stored.
TEST_P(DeviceSignIn, ApprovedCodeYieldsItsTokenOnceOnly) {
    const User ada = must(store().sign_in_user("ada@example.org", t0));
    ASSERT_TRUE(must(store().start_device_authorization("device-secret", "BCDFGHJK", "Corvane on Mac", t0)));

    const auto found = must(store().find_device_authorization("BCDFGHJK", t0));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->label, "Corvane on Mac");
    EXPECT_EQ(found->state, DeviceState::pending);
    EXPECT_EQ(found->expires, t0 + device_code_lifetime);

    EXPECT_EQ(must(store().poll_device("device-secret", "token-1", t0)).status, DevicePollStatus::pending);
    ASSERT_TRUE(must(store().decide_device_authorization("BCDFGHJK", ada.id, true, t0 + minutes(1))));
    EXPECT_EQ(must(store().find_device_authorization("BCDFGHJK", t0))->state, DeviceState::approved);
    // Decided once only.
    EXPECT_FALSE(must(store().decide_device_authorization("BCDFGHJK", ada.id, false, t0 + minutes(1))));

    const auto ok = must(store().poll_device("device-secret", "token-2", t0 + minutes(2)));
    EXPECT_EQ(ok.status, DevicePollStatus::ok);
    ASSERT_TRUE(ok.user);
    EXPECT_EQ(ok.user->id, ada.id);
    const auto again = must(store().poll_device("device-secret", "token-3", t0 + minutes(3)));
    EXPECT_EQ(again.status, DevicePollStatus::used);
    EXPECT_FALSE(again.user);

    // Only the token of the poll that answered "ok" signs in, with the device's label.
    EXPECT_FALSE(must(store().authenticate_token("token-1", t0)));
    EXPECT_FALSE(must(store().authenticate_token("token-3", t0)));
    const auto owner = must(store().authenticate_token("token-2", t0 + minutes(2)));
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->user.id, ada.id);
    const auto tokens = must(store().user_tokens(ada.id));
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0].label, "Corvane on Mac");
    EXPECT_EQ(tokens[0].created, t0 + minutes(2));
}

// One authorization per case, with its own device and user code, so the cases do not collide. A
// pending code is still pending one second before its lifetime ends and expired at the exact end.
// An approval polled after the end is expired, while a denial stays denied after the end. No case
// leaves a token.
TEST_P(DeviceSignIn, PollAnswersByState) {
    const User ada = must(store().sign_in_user("ada@example.org", t0));
    struct Case {
        const char* name;
        std::optional<bool> approve;  // none: left undecided
        seconds poll_after;
        DevicePollStatus expected;
    };
    const Case cases[] = {
        {"pending", std::nullopt, minutes(1), DevicePollStatus::pending},
        {"pending at its last second", std::nullopt, device_code_lifetime - seconds(1), DevicePollStatus::pending},
        {"pending past its end", std::nullopt, device_code_lifetime, DevicePollStatus::expired},
        {"approved past its end", true, device_code_lifetime + seconds(1), DevicePollStatus::expired},
        {"denied", false, minutes(1), DevicePollStatus::denied},
        {"denied past its end", false, device_code_lifetime + minutes(1), DevicePollStatus::denied},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string device = "device-" + std::to_string(n);
        const std::string user_code = "CODE" + std::to_string(1000 + n++);
        ASSERT_TRUE(must(store().start_device_authorization(device, user_code, "Corvane on Mac", t0)));
        if (c.approve) {
            ASSERT_TRUE(must(store().decide_device_authorization(user_code, ada.id, *c.approve, t0)));
        }
        EXPECT_EQ(must(store().poll_device(device, "token-" + device, t0 + c.poll_after)).status, c.expected);
    }
    EXPECT_EQ(must(store().poll_device("never-issued", "token", t0)).status, DevicePollStatus::unknown);
    EXPECT_THAT(must(store().user_tokens(ada.id)), IsEmpty());
}

// A decision made at exactly the end of the lifetime is refused, and the authorization then reads
// as expired; an unknown code can neither be decided nor found.
TEST_P(DeviceSignIn, ExpiredCodesCannotBeDecided) {
    const User ada = must(store().sign_in_user("ada@example.org", t0));
    ASSERT_TRUE(must(store().start_device_authorization("device", "BCDFGHJK", "Corvane on Mac", t0)));
    const Time late = t0 + device_code_lifetime;
    EXPECT_FALSE(must(store().decide_device_authorization("BCDFGHJK", ada.id, true, late)));
    EXPECT_EQ(must(store().find_device_authorization("BCDFGHJK", late))->state, DeviceState::expired);
    EXPECT_FALSE(must(store().decide_device_authorization("NOSUCHCD", ada.id, true, t0)));
    EXPECT_FALSE(must(store().find_device_authorization("NOSUCHCD", t0)));
}

// The second start, 14 minutes in, is refused while the first still holds the code. At the end of
// the lifetime the code can be given out again; the new authorization takes its place, and the
// first device's polls then answer unknown.
TEST_P(DeviceSignIn, AUserCodeIsUniqueAmongLiveAuthorizations) {
    ASSERT_TRUE(must(store().start_device_authorization("first", "BCDFGHJK", "Corvane on Mac", t0)));
    EXPECT_FALSE(must(store().start_device_authorization("second", "BCDFGHJK", "Corvane on Mac", t0 + minutes(14))));
    // Once the first has ended, its user code may be given out again.
    const Time later = t0 + device_code_lifetime;
    EXPECT_TRUE(must(store().start_device_authorization("third", "BCDFGHJK", "Corvane on Mac", later)));
    EXPECT_EQ(must(store().find_device_authorization("BCDFGHJK", later))->state, DeviceState::pending);
    EXPECT_EQ(must(store().poll_device("first", "t", later)).status, DevicePollStatus::unknown);
}

using Tokens = StoreTest;

// Signs `user` in on a device and returns the token.
std::string sign_in_device(AccountStore& store, const User& user, const std::string& name, Time now) {
    // The user code, device name and label are all built from `name`, so each name makes its own
    // authorization.
    const std::string user_code = "U" + name;
    must(store.start_device_authorization("device-" + name, user_code, "Corvane on " + name, now));
    must(store.decide_device_authorization(user_code, user.id, true, now));
    const std::string token = "token-" + name;
    // Throws so that a failed sign-in stops the test here rather than handing back a token that
    // does not work.
    if (must(store.poll_device("device-" + name, token, now)).status != DevicePollStatus::ok)
        throw std::runtime_error("device sign-in failed");
    return token;
}

// The first use writes `last_used`. 59 s later (69 s) nothing is written. At 70 s, 60 s after the
// written time, it is written again, so the threshold is 60 s inclusive.
TEST_P(Tokens, NoteTheirLastUseAtMostOnceAMinute) {
    const User ada = must(store().sign_in_user("ada@example.org", t0));
    const auto token = sign_in_device(store(), ada, "Mac", t0);
    EXPECT_FALSE(must(store().user_tokens(ada.id))[0].last_used);

    ASSERT_TRUE(must(store().authenticate_token(token, t0 + seconds(10))));
    EXPECT_EQ(must(store().user_tokens(ada.id))[0].last_used, t0 + seconds(10));
    ASSERT_TRUE(must(store().authenticate_token(token, t0 + seconds(69))));
    EXPECT_EQ(must(store().user_tokens(ada.id))[0].last_used, t0 + seconds(10));
    ASSERT_TRUE(must(store().authenticate_token(token, t0 + seconds(70))));
    EXPECT_EQ(must(store().user_tokens(ada.id))[0].last_used, t0 + seconds(70));
}

// `read_token_account` only reports whether a use is due and never writes `last_used`;
// `note_token_use` writes it. Measured from a noted use at the start, 59 s is not due and 60 s is.
TEST_P(Tokens, AccountReadTellsWhenItsUseIsDueAndWritesNothing) {
    const User ada = must(store().sign_in_user("ada@example.org", t0));
    const auto token = sign_in_device(store(), ada, "Mac", t0);
    auto last_used = [&] { return must(store().user_tokens(ada.id))[0].last_used; };

    EXPECT_TRUE(must(store().read_token_account(token, t0))->use_due);  // never used yet
    EXPECT_FALSE(last_used());
    must(store().note_token_use(must(store().read_token_account(token, t0))->owner.token_id, t0));
    EXPECT_EQ(last_used(), t0);

    struct Case {
        seconds after;
        bool due;
    };
    for (const auto& c : {Case{seconds(59), false}, Case{seconds(60), true}}) {
        SCOPED_TRACE(c.after.count());
        EXPECT_EQ(must(store().read_token_account(token, t0 + c.after))->use_due, c.due);
        EXPECT_EQ(last_used(), t0);
    }
}

// The account holds only the owner's grants, sorted, and per app the latest request. "edit" was
// denied and then asked again, so it shows pending, and bob's grant and request do not appear.
// Unlike `read_token_account`, `token_account` writes `last_used` (10 s here). An unknown or
// revoked token gives nothing.
TEST_P(Tokens, AccountHoldsItsOwnersGrantsAndLatestRequestsOnly) {
    const User root = must(store().add_user("root@example.org", true, false, t0)).user;
    const User ada = must(store().sign_in_user("ada@example.org", t0));
    const User bob = must(store().sign_in_user("bob@example.org", t0));
    const auto ada_token = sign_in_device(store(), ada, "Mac", t0);
    const auto bob_token = sign_in_device(store(), bob, "Laptop", t0);
    const auto bare = must(store().token_account(bob_token, t0));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->owner.user.email, "bob@example.org");
    EXPECT_THAT(bare->grants, IsEmpty());
    EXPECT_THAT(bare->requests, IsEmpty());

    must(store().grant(ada.id, "vfx", t0));
    must(store().grant(ada.id, "color", t0));
    must(store().grant(bob.id, "audio", t0));
    const auto declined = must(store().request_access(ada.id, "edit", "", t0));
    ASSERT_TRUE(must(store().decide_request(declined.id, false, root.id, t0)));
    must(store().request_access(ada.id, "edit", "again", t0 + seconds(1)));
    must(store().request_access(ada.id, "grade", "", t0 + seconds(2)));
    must(store().request_access(bob.id, "vfx", "", t0));

    const auto account = must(store().token_account(ada_token, t0 + seconds(10)));
    ASSERT_TRUE(account);
    EXPECT_EQ(account->owner.user.id, ada.id);
    EXPECT_EQ(account->owner.token_id, must(store().user_tokens(ada.id))[0].id);
    EXPECT_THAT(account->grants, ElementsAre("color", "vfx"));
    EXPECT_THAT(account->requests,
                ElementsAre(Pair("edit", RequestState::pending), Pair("grade", RequestState::pending)));
    EXPECT_EQ(must(store().user_tokens(ada.id))[0].last_used, t0 + seconds(10));

    EXPECT_FALSE(must(store().token_account("no-such-token", t0)));
    must(store().revoke_token(ada_token));
    EXPECT_FALSE(must(store().token_account(ada_token, t0)));
}

// Revoking by the token text succeeds once and then reports false. The user's other device keeps
// working.
TEST_P(Tokens, RevokedBySigningOut) {
    const User ada = must(store().sign_in_user("ada@example.org", t0));
    const auto token = sign_in_device(store(), ada, "Mac", t0);
    const auto other = sign_in_device(store(), ada, "Studio", t0);
    EXPECT_TRUE(must(store().revoke_token(token)));
    EXPECT_FALSE(must(store().revoke_token(token)));
    EXPECT_FALSE(must(store().authenticate_token(token, t0)));
    EXPECT_TRUE(must(store().authenticate_token(other, t0)));
}

// Listed by address, ada's two tokens before bob's, with ada's Mac first. A revoke by id names who
// is acting: bob may not revoke ada's token, while its owner and an administrator may. A token
// already gone reports false.
TEST_P(Tokens, RevokedByIdOnlyByTheirOwnerOrAnAdministrator) {
    const User ada = must(store().sign_in_user("ada@example.org", t0));
    const User bob = must(store().sign_in_user("bob@example.org", t0));
    const User root = must(store().add_user("root@example.org", true, false, t0)).user;
    sign_in_device(store(), ada, "Mac", t0);
    sign_in_device(store(), ada, "Studio", t0);
    sign_in_device(store(), bob, "Laptop", t0);

    const auto all = must(store().all_tokens());
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].email, "ada@example.org");
    EXPECT_EQ(all[0].label, "Corvane on Mac");
    EXPECT_EQ(all[2].email, "bob@example.org");

    EXPECT_FALSE(must(store().revoke_token(all[0].id, bob.id)));  // not his
    EXPECT_TRUE(must(store().revoke_token(all[0].id, ada.id)));
    EXPECT_TRUE(must(store().revoke_token(all[2].id, root.id)));
    EXPECT_FALSE(must(store().revoke_token(all[2].id, root.id)));  // already gone

    const auto left = must(store().all_tokens());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].label, "Corvane on Studio");
    EXPECT_THAT(must(store().user_tokens(bob.id)), IsEmpty());
}

using Sessions = StoreTest;

// A session may have no user, a visitor's. It is found until just before its end, is gone at
// exactly 30 minutes, and is gone once deleted; an unknown cookie finds nothing.
TEST_P(Sessions, LiveUntilTheirEndOrDeletion) {
    const User ada = must(store().sign_in_user("ada@example.org", t0));
    must(store().create_session("cookie-ada", ada.id, "csrf-1", t0 + minutes(30), t0));
    must(store().create_session("cookie-visitor", std::nullopt, "csrf-2", t0 + minutes(30), t0));

    const auto session = must(store().find_session("cookie-ada", t0 + minutes(29)));
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->user);
    EXPECT_EQ(session->user->id, ada.id);
    EXPECT_EQ(session->csrf_secret, "csrf-1");
    EXPECT_EQ(session->expires, t0 + minutes(30));

    const auto visitor = must(store().find_session("cookie-visitor", t0));
    ASSERT_TRUE(visitor);
    EXPECT_FALSE(visitor->user);
    EXPECT_EQ(visitor->csrf_secret, "csrf-2");

    EXPECT_FALSE(must(store().find_session("cookie-ada", t0 + minutes(30))));
    EXPECT_FALSE(must(store().find_session("no-such-cookie", t0)));
    must(store().delete_session("cookie-visitor"));
    EXPECT_FALSE(must(store().find_session("cookie-visitor", t0)));
}

using EmailSignIn = StoreTest;

// Each case uses its own address and link. The link works at 9 minutes but not at exactly the
// lifetime, and the code works at once but not a second past the lifetime. After either one
// succeeds, both the link and the code fail, even at a time still inside the lifetime.
TEST_P(EmailSignIn, LinkOrCodeSignsInOnceWithinTenMinutes) {
    struct Case {
        const char* name;
        bool by_link;
        seconds after;
        bool expected;
    };
    const Case cases[] = {
        {"link", true, minutes(9), true},
        {"link too late", true, email_code_lifetime, false},
        {"code", false, seconds(0), true},
        {"code too late", false, email_code_lifetime + seconds(1), false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string email = "user" + std::to_string(n) + "@example.org";
        const std::string link = "link-" + std::to_string(n++);
        must(store().create_email_code(email, link, "ABC123", t0));
        const Time at = t0 + c.after;
        // The link answers the address it was made for, so success means that address came back.
        const bool used = c.by_link ? must(store().use_email_link(link, at)) == std::optional(email)
                                    : must(store().use_email_code(email, "ABC123", at));
        EXPECT_EQ(used, c.expected);
        if (!used) continue;
        // Either way, nothing of that sign-in works afterwards.
        EXPECT_FALSE(must(store().use_email_link(link, t0 + seconds(1))));
        EXPECT_FALSE(must(store().use_email_code(email, "ABC123", t0 + seconds(1))));
    }
}

// The code only works for the address it was made for, and that address matches without regard to
// case.
TEST_P(EmailSignIn, TheCodeBelongsToItsAddressAndIsCaseBlindOnTheAddress) {
    must(store().create_email_code("Ada@Example.org", "link", "ABC123", t0));
    EXPECT_FALSE(must(store().use_email_code("bob@example.org", "ABC123", t0)));
    EXPECT_TRUE(must(store().use_email_code("ada@example.ORG", "ABC123", t0)));
}

// Attempts are counted per address. Ada makes one fewer wrong try than allowed, and her right code
// then works. Bob uses every attempt, after which his right code and his mailed link both fail.
// Ada's code is checked last, so bob's failures must not have touched hers.
TEST_P(EmailSignIn, WrongCodesUseUpTheAttempts) {
    must(store().create_email_code("ada@example.org", "link", "ABC123", t0));
    for (int i = 1; i < email_code_attempts; ++i) EXPECT_FALSE(must(store().use_email_code("ada@example.org", "WRONG1", t0)));
    // One attempt left: the right code still works.
    must(store().create_email_code("bob@example.org", "link-bob", "XYZ789", t0));
    for (int i = 0; i < email_code_attempts; ++i) EXPECT_FALSE(must(store().use_email_code("bob@example.org", "WRONG1", t0)));
    EXPECT_FALSE(must(store().use_email_code("bob@example.org", "XYZ789", t0)));
    EXPECT_FALSE(must(store().use_email_link("link-bob", t0)));  // the mailed link is spent with it
    EXPECT_TRUE(must(store().use_email_code("ada@example.org", "ABC123", t0)));
}

using LoginStates = StoreTest;

// A saved state is taken at most once and gives back its nonce and verifier. Taking it at exactly
// its lifetime fails, and an unknown state gives nothing.
TEST_P(LoginStates, AreTakenOnceWhileLive) {
    must(store().save_login_state("state-1", {.nonce = "n1", .code_verifier = "v1"}, t0));
    must(store().save_login_state("state-2", {.nonce = "n2", .code_verifier = "v2"}, t0));
    const auto taken = must(store().take_login_state("state-1", t0 + minutes(9)));
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->nonce, "n1");
    EXPECT_EQ(taken->code_verifier, "v1");
    EXPECT_FALSE(must(store().take_login_state("state-1", t0 + minutes(9))));
    EXPECT_FALSE(must(store().take_login_state("state-2", t0 + login_state_lifetime)));
    EXPECT_FALSE(must(store().take_login_state("unknown", t0)));
}

using RateLimits = StoreTest;

// Hits at 0, 10, 20 and 30 s against a limit of 3 count 1 to 4, and only the fourth is refused.
// The window ends one minute after the first hit and does not move with later hits. At that end a
// new window starts with a count of 1 and ends one window later.
TEST_P(RateLimits, CountHitsInAWindowFromTheFirstHit) {
    const auto window = minutes(1);
    std::vector<std::pair<std::int64_t, bool>> seen;
    for (int i = 0; i < 4; ++i) {
        const auto hit = must(store().hit_rate_limit("code:1.2.3.4", 3, window, t0 + seconds(i * 10)));
        seen.emplace_back(hit.hits, hit.allowed);
        EXPECT_EQ(hit.window_end, t0 + window);
    }
    EXPECT_THAT(seen, ElementsAre(Pair(1, true), Pair(2, true), Pair(3, true), Pair(4, false)));
    // Another bucket counts apart.
    EXPECT_EQ(must(store().hit_rate_limit("code:5.6.7.8", 3, window, t0)).hits, 1);
    // A new window starts from nothing.
    const auto fresh = must(store().hit_rate_limit("code:1.2.3.4", 3, window, t0 + window));
    EXPECT_EQ(fresh.hits, 1);
    EXPECT_TRUE(fresh.allowed);
    EXPECT_EQ(fresh.window_end, t0 + 2 * window);
}

using Purge = StoreTest;

// A purge an hour in keeps the live session and still lets the expired device hear "expired". A
// purge at 25 hours removes the device, so it polls as unknown, and resets the rate bucket to a
// first hit. The user and the 48-hour session stay.
TEST_P(Purge, DropsOnlyWhatCanNoLongerBeUsed) {
    const User ada = must(store().sign_in_user("ada@example.org", t0));
    must(store().create_session("old", ada.id, "c", t0 + minutes(1), t0));
    must(store().create_session("live", ada.id, "c", t0 + std::chrono::hours(48), t0));
    must(store().start_device_authorization("device", "BCDFGHJK", "Corvane on Mac", t0));
    must(store().hit_rate_limit("bucket", 1, minutes(1), t0));

    must(store().purge_expired(t0 + std::chrono::hours(1)));
    EXPECT_TRUE(must(store().find_session("live", t0 + std::chrono::hours(1))));
    // An hour after its end a device still hears "expired"; a day after, it is gone.
    EXPECT_EQ(must(store().poll_device("device", "t", t0 + std::chrono::hours(1))).status, DevicePollStatus::expired);
    must(store().purge_expired(t0 + std::chrono::hours(25)));
    EXPECT_EQ(must(store().poll_device("device", "t", t0 + std::chrono::hours(25))).status, DevicePollStatus::unknown);
    EXPECT_EQ(must(store().hit_rate_limit("bucket", 1, minutes(1), t0 + std::chrono::hours(25))).hits, 1);
    // The user and the live session stay.
    EXPECT_TRUE(must(store().find_user(ada.id)));
    EXPECT_TRUE(must(store().find_session("live", t0 + std::chrono::hours(25))));
}

// Each suite runs once per backend that `backends()` lists, named by `backend_name`.
INSTANTIATE_TEST_SUITE_P(Backends, Users, backends(), backend_name);
INSTANTIATE_TEST_SUITE_P(Backends, AccessRequests, backends(), backend_name);
INSTANTIATE_TEST_SUITE_P(Backends, DeviceSignIn, backends(), backend_name);
INSTANTIATE_TEST_SUITE_P(Backends, Tokens, backends(), backend_name);
INSTANTIATE_TEST_SUITE_P(Backends, Sessions, backends(), backend_name);
INSTANTIATE_TEST_SUITE_P(Backends, EmailSignIn, backends(), backend_name);
INSTANTIATE_TEST_SUITE_P(Backends, LoginStates, backends(), backend_name);
INSTANTIATE_TEST_SUITE_P(Backends, RateLimits, backends(), backend_name);
INSTANTIATE_TEST_SUITE_P(Backends, Purge, backends(), backend_name);

}  // namespace
}  // namespace corvane::server::kit
