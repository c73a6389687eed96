/*
 * Joins an error's messages, outermost first, with ": " between them: "outer" caused by "cause"
 * becomes "outer: cause".
 */
#include "support/error.h"

namespace corvane {

std::string error_text(Error error) {
    const auto& chain = error.chain();
    std::string text = chain.front();
    // Starting past the front means a chain of one message yields just that message.
    for (auto it = chain.begin() + 1; it != chain.end(); ++it) {
        text += ": ";
        text += *it;
    }
    return text;
}

}  // namespace corvane
