/*
 * Tests WebviewBridge, which takes command calls from the page and posts every answer back to the
 * main thread through the host. A call arrives as a name and body, a JSON envelope, a scheme
 * request or a script message, and the bridge checks its origin and arguments before handing it to
 * a dispatcher. QueueHost holds posted tasks until drain, so tests can show that nothing is
 * answered before that. MockOpener replaces the opener used by the opener.* commands and by
 * navigation. InjectedDispatchTest swaps the real Dispatcher for a lambda to record calls and to
 * throw.
 */
#include "shell/webview_bridge.h"

#include <deque>
#include <optional>
#include <stdexcept>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/app_config.h"
#include "shell/bridge_scripts.h"
#include "shell/dispatcher.h"

namespace corvane {
namespace {

using ::testing::Return;

class QueueHost : public WebviewHost {
public:
    // Queues the task instead of running it, so a test can show that no answer arrives before
    // drain.
    void post_to_main(std::function<void()> task) override { queue.push_back(std::move(task)); }
    void evaluate_script(const std::string& script) override { scripts.push_back(script); }
    bool set_window_title(std::string_view, std::string_view) override { return true; }

    // The task is moved out and popped before it runs, so tasks it posts go to the back and run in
    // this same loop.
    void drain() {
        while (!queue.empty()) {
            auto task = std::move(queue.front());
            queue.pop_front();
            task();
        }
    }

    std::deque<std::function<void()>> queue;
    std::vector<std::string> scripts;
};

class MockOpener : public Opener {
public:
    MOCK_METHOD(Status, open, (const std::string& target), (override));
    MOCK_METHOD(Status, reveal, (const std::filesystem::path& item), (override));
};

// Collects answers in the order they arrive. The sink captures this, so it must not outlive the
// Answers object.
struct Answers {
    std::vector<BridgeAnswer> received;
    AnswerSink sink() {
        return [this](BridgeAnswer answer) { received.push_back(std::move(answer)); };
    }
};

class WebviewBridgeTest : public ::testing::Test {
protected:
    QueueHost host;
    MockOpener opener;
    // host and opener are declared first, so they are built before the bridge that is given them.
    WebviewBridge bridge{host, opener, Dispatcher{}};
    Answers answers;

    // Drains the queue, then expects exactly one answer. If none arrived, it returns an empty
    // answer so the calling test can continue.
    BridgeAnswer only_answer() {
        host.drain();
        EXPECT_EQ(answers.received.size(), 1u);
        return answers.received.empty() ? BridgeAnswer{} : answers.received.front();
    }
};

TEST_F(WebviewBridgeTest, UnknownCommandIsRejectedOnTheMainThread) {
    // Command names are matched with case, so "Get_context" is unknown. The rejection still waits
    // in the queue until drained.
    bridge.call("Get_context", "{}", false, answers.sink());
    EXPECT_TRUE(answers.received.empty()) << "answers travel through post_to_main";
    BridgeAnswer answer = only_answer();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, R"("Command Get_context not found")");
}

TEST_F(WebviewBridgeTest, OpenerOpensPermittedWebAddresses) {
    EXPECT_CALL(opener, open("https://corvane.example/help")).WillOnce(Return(Status{}));
    bridge.call("opener.open_url", R"({"url":"https://corvane.example/help"})", false, answers.sink());
    BridgeAnswer answer = only_answer();
    EXPECT_TRUE(answer.ok);
    // A successful open answers with the JSON value null.
    EXPECT_EQ(answer.json, "null");
}

TEST_F(WebviewBridgeTest, OpenerCallFailuresAndRefusals) {
    struct Case {
        std::string_view name;
        std::string_view body;
        bool raw_bytes;
        std::string_view rejection;
    };
    const Case cases[] = {
        {"opener.open_url", R"({"url":"file:///etc/passwd"})", false, R"("Not allowed to open file:///etc/passwd")"},
        {"opener.open_url", R"({"url":"/Applications/Tool.app"})", false, R"("Not allowed to open /Applications/Tool.app")"},
        {"opener.open_url", R"({})", false,
         R"("invalid args `url` for command `opener.open_url`: command opener.open_url missing required key url")"},
        {"opener.open_url", R"({"url":null})", false,
         R"("invalid args `url` for command `opener.open_url`: invalid type: null, expected a string")"},
        {"opener.open_url", R"(["https://corvane.example/"])", false,
         R"("invalid args `url` for command `opener.open_url`: command opener.open_url expected a value for key url but the IPC call used a bytes payload")"},
        {"opener.reveal_item", "\x01\x02", true,
         R"("invalid args `path` for command `opener.reveal_item`: command opener.reveal_item expected a value for key path but the IPC call used a bytes payload")"},
    };
    // No case may reach the opener. A disallowed scheme, a missing or null key, an array body and
    // a raw-bytes payload are each refused first, with the text "invalid args `key` for command
    // `name`:" followed by the reason.
    EXPECT_CALL(opener, open).Times(0);
    EXPECT_CALL(opener, reveal).Times(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.body));
        answers.received.clear();
        bridge.call(std::string(c.name), c.body, c.raw_bytes, answers.sink());
        BridgeAnswer answer = only_answer();
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.json, c.rejection);
    }
}

TEST_F(WebviewBridgeTest, OpenerFailureIsItsErrorText) {
    EXPECT_CALL(opener, open("mailto:team@corvane.example"))
        .WillOnce(Return(fail(Error::with_cause("Launcher \"/usr/bin/open\" failed with 1", "no handler"))));
    bridge.call("opener.open_url", R"({"url":"mailto:team@corvane.example"})", false, answers.sink());
    EXPECT_EQ(only_answer().json, R"("Launcher \"/usr/bin/open\" failed with 1: no handler")");
}

TEST_F(WebviewBridgeTest, OpenerRevealsAnyItem) {
    EXPECT_CALL(opener, reveal(std::filesystem::path("/Applications/Tool.app"))).WillOnce(Return(Status{}));
    bridge.call_message(R"({"command":"opener.reveal_item","bytes":false,"args":{"path":"/Applications/Tool.app"}})",
                        answers.sink());
    BridgeAnswer answer = only_answer();
    EXPECT_TRUE(answer.ok);
    // message_reply_text wraps an answer as {"ok":true,"value":...} or {"ok":false,"error":...}.
    EXPECT_EQ(message_reply_text(answer), R"({"ok":true,"value":null})");
}

TEST_F(WebviewBridgeTest, MessageHandlerCalls) {
    struct Case {
        std::string_view message;
        std::string_view reply;
    };
    const Case cases[] = {
        {R"({"command":"nope","bytes":false,"args":{}})", R"({"ok":false,"error":"Command nope not found"})"},
        {R"({"command":"opener.open_url","bytes":true,"args":null})",
         R"({"ok":false,"error":"invalid args `url` for command `opener.open_url`: command opener.open_url expected a value for key url but the IPC call used a bytes payload"})"},
        {R"({"args":{}})", R"({"ok":false,"error":"The page sent a malformed command call"})"},
        {R"(not json)", R"({"ok":false,"error":"The page sent a malformed command call"})"},
    };
    // An unknown command and a bytes payload each get their own error. A missing command or text
    // that is not JSON gets the one malformed-call error.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.message));
        answers.received.clear();
        bridge.call_message(c.message, answers.sink());
        EXPECT_EQ(message_reply_text(only_answer()), c.reply);
    }
}

TEST_F(WebviewBridgeTest, MalformedEnvelopesOfEveryShapeAreAnsweredNotThrown) {
    const std::string_view messages[] = {
        "",
        "not json",
        R"({"command":"get_context")",
        "null",
        "true",
        "7",
        R"("get_context")",
        R"(["get_context"])",
        R"({})",
        R"({"args":{}})",
        R"({"command":null,"args":{}})",
        R"({"command":7,"args":{}})",
        R"({"command":["get_context"],"args":{}})",
        R"({"command":{"name":"get_context"},"args":{}})",
        R"({"command":"get_context","bytes":null,"args":{}})",
        R"({"command":"get_context","bytes":1,"args":{}})",
        R"({"command":"get_context","bytes":"true","args":{}})",
        R"({"command":"get_context","bytes":[true],"args":{}})",
        R"({"command":"get_context","bytes":{},"args":{}})",
    };
    // Any envelope that is not an object with a string command, or whose bytes field is present
    // but not a boolean, gets the same malformed reply and throws nothing.
    for (std::string_view message : messages) {
        SCOPED_TRACE(std::string(message));
        answers.received.clear();
        bridge.call_message(message, answers.sink());
        EXPECT_EQ(message_reply_text(only_answer()), R"({"ok":false,"error":"The page sent a malformed command call"})");
    }
}

TEST_F(WebviewBridgeTest, ArgumentsThatAreNoObjectMakeABytesPayload) {
    const std::string_view messages[] = {
        R"({"command":"opener.open_url","bytes":false})",
        R"({"command":"opener.open_url","bytes":false,"args":null})",
        R"({"command":"opener.open_url","bytes":false,"args":["https://corvane.example/"]})",
        R"({"command":"opener.open_url","bytes":false,"args":"https://corvane.example/"})",
        R"({"command":"opener.open_url","bytes":true,"args":{"url":"https://corvane.example/"}})",
    };
    // Missing, null, array or string args, or bytes set to true, all count as a bytes payload. A
    // command that needs a key refuses each of them with the same text.
    EXPECT_CALL(opener, open).Times(0);
    for (std::string_view message : messages) {
        SCOPED_TRACE(std::string(message));
        answers.received.clear();
        bridge.call_message(message, answers.sink());
        EXPECT_EQ(only_answer().json,
                  R"("invalid args `url` for command `opener.open_url`: command opener.open_url expected a value for key url but the IPC call used a bytes payload")");
    }
}

// A bridge whose dispatcher is a test double: what it receives, and what happens when it fails.
class InjectedDispatchTest : public WebviewBridgeTest {
protected:
    std::vector<CommandCall> dispatched;
    bool dispatch_throws = false;
    // own is a second bridge beside the fixture's bridge. Its lambda captures this, and dispatched
    // and dispatch_throws are declared above it, so they exist before it.
    WebviewBridge own{host, opener, [this](CommandCall call) {
                          if (dispatch_throws) throw std::runtime_error("broken dispatcher");
                          dispatched.push_back(std::move(call));
                      }};
};

TEST_F(InjectedDispatchTest, CallsReachTheGivenDispatcherAndItsAnswerTheMainThread) {
    // No "bytes" field is given and bytes_payload comes out false, so a missing flag means object
    // arguments.
    own.call_message(R"({"command":"get_context","args":{"a":1}})", answers.sink());
    ASSERT_EQ(dispatched.size(), 1u);
    EXPECT_EQ(dispatched[0].name, "get_context");
    EXPECT_EQ(dispatched[0].args, nlohmann::json({{"a", 1}}));
    EXPECT_FALSE(dispatched[0].bytes_payload);
    // The call carries a pointer back to the bridge that dispatched it.
    EXPECT_EQ(dispatched[0].app, &own);
    // Resolving only queues the answer. It reaches the sink after drain.
    dispatched[0].resolve(JsonText{R"({"b":2})"});
    EXPECT_TRUE(answers.received.empty()) << "answers travel through post_to_main";
    BridgeAnswer answer = only_answer();
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.json, R"({"b":2})");
}

TEST_F(InjectedDispatchTest, AFailingDispatcherIsAnsweredOnce) {
    dispatch_throws = true;
    // One call through each entry point, and each throws. Each must give exactly one generic
    // failure answer, never none and never two.
    own.call("get_context", "{}", false, answers.sink());
    own.call_message(R"({"command":"get_context","args":{}})", answers.sink());
    host.drain();
    ASSERT_EQ(answers.received.size(), 2u);
    for (const BridgeAnswer& answer : answers.received) {
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.json, R"("The launcher could not handle the call")");
    }
}

TEST_F(InjectedDispatchTest, CommandRequests) {
    struct Case {
        std::string_view what;
        CommandRequest request;
        unsigned status;
        std::string_view body;
        bool cross_origin;
        size_t dispatched;
    };
    // Written out: the page is served from this origin, and a test that read it from the bridge
    // would accept whatever origin the bridge came to trust.
    const std::string own_origin = "corvane://app";
    // Only a POST from the own origin and the own page is dispatched. A refused call answers 400
    // with its rejection text, the OPTIONS preflight answers 204 with an empty body, and other
    // methods answer 405. Own-origin replies have cross_origin true, while every 403 refusal has
    // it false.
    const Case cases[] = {
        {"a call", {own_origin, true, "POST", "/get_context", "{}"}, 200, R"({"b":2})", true, 1},
        {"a failing call", {own_origin, true, "POST", "/opener.open_url", "{}"}, 400,
         R"("invalid args `url` for command `opener.open_url`: command opener.open_url missing required key url")", true, 0},
        {"the preflight", {own_origin, true, "OPTIONS", "/get_context", ""}, 204, "", true, 0},
        {"another method", {own_origin, true, "GET", "/get_context", ""}, 405, R"("Commands are sent with POST")", true, 0},
        {"no origin", {"", true, "POST", "/get_context", "{}"}, 403,
         R"("Only the launcher's own page may call commands")", false, 0},
        {"a foreign origin", {"https://corvane.example", true, "POST", "/get_context", "{}"}, 403,
         R"("Only the launcher's own page may call commands")", false, 0},
        {"a foreign page in the view", {own_origin, false, "POST", "/get_context", "{}"}, 403,
         R"("Only the launcher's own page may call commands")", false, 0},
        {"a foreign origin preflight", {"https://corvane.example", true, "OPTIONS", "/get_context", ""}, 403,
         R"("Only the launcher's own page may call commands")", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what));
        dispatched.clear();
        std::vector<SchemeResponse> responses;
        own.handle_request(c.request, [&](SchemeResponse response) { responses.push_back(std::move(response)); });
        // Calls are resolved before draining, so the single response carries the resolved value.
        for (CommandCall& call : dispatched) call.resolve(JsonText{R"({"b":2})"});
        host.drain();
        EXPECT_EQ(dispatched.size(), c.dispatched);
        ASSERT_EQ(responses.size(), 1u);
        EXPECT_EQ(responses[0].status, c.status);
        EXPECT_EQ(responses[0].body, c.body);
        EXPECT_EQ(responses[0].cross_origin, c.cross_origin);
    }
}

TEST_F(InjectedDispatchTest, ScriptMessagesOnlyFromTheOwnPage) {
    struct Case {
        std::string_view what;
        bool from_own_page;
        std::optional<std::string_view> message;
        MessageReply reply;
    };
    const Case cases[] = {
        {"a call", true, R"({"command":"get_context","args":{}})", {false, R"({"ok":true,"value":{"b":2}})"}},
        {"no string", true, std::nullopt, {true, "Only the launcher's own page may call commands"}},
        {"a foreign page", false, R"({"command":"get_context","args":{}})",
         {true, "Only the launcher's own page may call commands"}},
        {"a malformed call", true, R"({"command":"get_context","bytes":"no"})",
         {false, R"({"ok":false,"error":"The page sent a malformed command call"})"}},
    };
    // A missing message string or a foreign page gives a rejection with plain text. A call, even a
    // malformed one, gives a normal reply holding JSON.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what));
        dispatched.clear();
        std::vector<MessageReply> replies;
        own.handle_message(c.from_own_page, c.message, [&](MessageReply reply) { replies.push_back(std::move(reply)); });
        for (CommandCall& call : dispatched) call.resolve(JsonText{R"({"b":2})"});
        host.drain();
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].rejection, c.reply.rejection);
        EXPECT_EQ(replies[0].text, c.reply.text);
    }
}

TEST_F(WebviewBridgeTest, NavigationShowsOnlyTheOwnPageAndOpensWhatTheUserChose) {
    struct Case {
        std::string_view address;
        bool main_frame_load;
        bool user_gesture;
        bool allowed;
        bool opened;
    };
    const std::string page = "corvane://app/index.html";
    const Case cases[] = {
        {page, true, false, true, false},
        {page, false, true, false, false},
        {"https://corvane.example/help", true, true, false, true},
        {"https://corvane.example/help", false, true, false, true},
        {"MAILTO:team@corvane.example", true, true, false, true},
        {"https://corvane.example/help", true, false, false, false},
        {"file:///etc/passwd", true, true, false, false},
        {"corvane-ipc://app/get_context", true, true, false, false},
    };
    // Only the own page may load, and only as a main-frame load. Any other address is refused in
    // the view. It is opened outside only if it is a permitted web address (scheme case ignored)
    // and came with a user gesture, whether or not in the main frame.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.address));
        if (c.opened)
            EXPECT_CALL(opener, open(std::string(c.address))).WillOnce(Return(Status{}));
        else
            EXPECT_CALL(opener, open).Times(0);
        // Clearing the expectations after each case keeps one case's expected open from counting
        // in the next.
        EXPECT_EQ(bridge.allow_navigation({c.address, c.main_frame_load, c.user_gesture}), c.allowed);
        ::testing::Mock::VerifyAndClearExpectations(&opener);
    }
}

TEST_F(WebviewBridgeTest, EventsAreEvaluatedInThePageOnTheMainThread) {
    // emit only queues the script, so nothing reaches the page before drain.
    bridge.emit("progress", JsonText{R"({"appId":"tool","phase":"done"})"});
    EXPECT_TRUE(host.scripts.empty());
    host.drain();
    ASSERT_EQ(host.scripts.size(), 1u);
    // The guard on window.corvane makes the script do nothing if the page has not set up its
    // receiver yet.
    EXPECT_EQ(host.scripts[0], R"(window.corvane && window.corvane.__deliver("progress", {"appId":"tool","phase":"done"});)");
}

TEST(EventScript, EventNameIsWrittenAsAString) {
    // The name is written as a JSON string, so its quotes are escaped and cannot end the string.
    // The payload text is placed as given.
    std::string script = event_script("a\");alert(1);(\"", JsonText{"null"});
    EXPECT_EQ(script, R"(window.corvane && window.corvane.__deliver("a\");alert(1);(\"", null);)");
}

}  // namespace
}  // namespace corvane
