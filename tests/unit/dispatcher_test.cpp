// Every call is answered once, also when the command's body throws instead of returning.
#include "shell/dispatcher.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

namespace corvane {
namespace {

CommandAnswer out_of_memory(const CommandCall&) { throw std::bad_alloc(); }
CommandAnswer broken(const CommandCall&) { throw std::runtime_error("vector::reserve"); }
CommandAnswer odd_throw(const CommandCall&) { throw 42; }
CommandAnswer fine(const CommandCall&) { return JsonText{"null"}; }

TEST(RunCommand, AnExceptionBecomesAPlainFailureText) {
    // The answer as one text: "resolved: <json>" or "rejected: <failure>".
    const struct {
        CommandBody body;
        std::string answer;
    } cases[] = {
        {out_of_memory, "rejected: install_app failed: Corvane ran out of memory"},
        {broken, "rejected: install_app failed unexpectedly: vector::reserve"},
        {odd_throw, "rejected: install_app failed unexpectedly"},
        {fine, "resolved: null"},
    };
    CommandShared shared;
    for (const auto& c : cases) {
        CommandCall call{.name = "install_app"};
        const CommandAnswer answer = run_command({"install_app", Runs::Task, c.body}, call, shared);
        EXPECT_EQ(answer ? "resolved: " + answer->text : "rejected: " + answer.error(), c.answer);
    }
}

}  // namespace
}  // namespace corvane
