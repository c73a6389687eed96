#include "shell/webview_bridge.h"

#include <deque>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/bridge_scripts.h"

namespace corvane {
namespace {

using ::testing::Return;

class QueueHost : public WebviewHost {
public:
    void post_to_main(std::function<void()> task) override { queue.push_back(std::move(task)); }
    void evaluate_script(const std::string& script) override { scripts.push_back(script); }
    bool set_window_title(std::string_view, std::string_view) override { return true; }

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
    WebviewBridge bridge{host, opener};
    Answers answers;

    BridgeAnswer only_answer() {
        host.drain();
        EXPECT_EQ(answers.received.size(), 1u);
        return answers.received.empty() ? BridgeAnswer{} : answers.received.front();
    }
};

TEST_F(WebviewBridgeTest, UnknownCommandIsRejectedOnTheMainThread) {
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
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.message));
        answers.received.clear();
        bridge.call_message(c.message, answers.sink());
        EXPECT_EQ(message_reply_text(only_answer()), c.reply);
    }
}

TEST_F(WebviewBridgeTest, EventsAreEvaluatedInThePageOnTheMainThread) {
    bridge.emit("progress", JsonText{R"({"appId":"tool","phase":"done"})"});
    EXPECT_TRUE(host.scripts.empty());
    host.drain();
    ASSERT_EQ(host.scripts.size(), 1u);
    EXPECT_EQ(host.scripts[0], R"(window.corvane && window.corvane.__deliver("progress", {"appId":"tool","phase":"done"});)");
}

TEST(EventScript, EventNameIsWrittenAsAString) {
    std::string script = event_script("a\");alert(1);(\"", JsonText{"null"});
    EXPECT_EQ(script, R"(window.corvane && window.corvane.__deliver("a\");alert(1);(\"", null);)");
}

}  // namespace
}  // namespace corvane
