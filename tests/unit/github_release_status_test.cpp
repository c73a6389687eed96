// How an answer to a release request turns out, through the relay and straight from the public
// interface. The component tests send the relay's half over a real connection.
#include <gtest/gtest.h>

#include "github/release_lookup.h"

namespace corvane {
namespace {

struct StatusCase {
    bool relay;
    long status;
    const char* body;
    const char* outcome;  // the error's message, or "body" for success
};

TEST(ReleaseStatus, MapsEveryStatus) {
    const StatusCase cases[] = {
        // Through the relay.
        {true, 200, "[]", "body"},
        {true, 404, R"({"error": "Access denied"})", "Not published yet"},
        {true, 403, R"({"error": "Access denied"})", "Access denied"},
        {true, 401, R"({"error": "Your session has ended"})", "Your session has ended"},
        {true, 401, "", "Corvane returned an error (401)"},
        {true, 429, "", "Corvane returned an error (429)"},
        {true, 502, "<html>Bad gateway</html>", "Corvane returned an error (502)"},
        {true, 500, R"({"error": ""})", ""},
        {true, 500, R"({"error": 42})", "Corvane returned an error (500)"},
        {true, 302, R"({"error": "moved"})", "moved"},
        {true, 204, "", "GitHub returned an error (204) for owner/name"},
        {true, 201, R"({"error": "x"})", "GitHub returned an error (201) for owner/name"},
        // Straight from the public interface: a failed answer's body is never looked at.
        {false, 200, "[]", "body"},
        {false, 401, R"({"error": "x"})", "Sign in to Corvane to continue"},
        {false, 403, R"({"error": "x"})", "GitHub is limiting requests. Try again in a few minutes."},
        {false, 429, "", "GitHub is limiting requests. Try again in a few minutes."},
        {false, 404, R"({"error": "x"})", "Not published yet"},
        {false, 500, R"({"error": "x"})", "GitHub returned an error (500) for owner/name"},
        {false, 201, "", "GitHub returned an error (201) for owner/name"},
        {false, 304, "", "GitHub returned an error (304) for owner/name"},
    };
    for (const auto& c : cases) {
        auto outcome = release_answer_body(HttpResponse{.status = c.status, .body = c.body}, c.relay, "owner/name");
        SCOPED_TRACE(testing::Message() << (c.relay ? "relay " : "direct ") << c.status << " " << c.body);
        if (std::string_view(c.outcome) == "body") {
            ASSERT_TRUE(outcome);
            EXPECT_EQ(*outcome, c.body);
        } else {
            ASSERT_FALSE(outcome);
            EXPECT_EQ(error_text(outcome.error()), c.outcome);
        }
    }
}

TEST(ReleaseStatus, ABodyThatBrokeOffIsTheClientsError) {
    auto outcome = release_answer_body(
        HttpResponse{.status = 200, .body = "[{\"tag", .body_error = Error("Transferred a partial file")}, true, "o/n");
    ASSERT_FALSE(outcome);
    EXPECT_EQ(error_text(outcome.error()), "error reading response body: Transferred a partial file");
}

}  // namespace
}  // namespace corvane
