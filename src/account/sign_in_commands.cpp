#include "account/account_answers.h"
#include "account/account_commands.h"
#include "account/account_request.h"
#include "account/save_account.h"
#include "catalog/settings.h"
#include "command/answers.h"
#include "command/arguments.h"
#include "support/ascii.h"
#include "support/product.h"

namespace corvane {
namespace {

// Seconds between polls: the server's `interval` when it is written as a whole number that is
// not negative, else 3.
std::uint64_t poll_interval(const nlohmann::json& answer) {
    if (answer.is_object()) {
        auto it = answer.find("interval");
        if (it != answer.end() && it->is_number_unsigned()) return it->get<std::uint64_t>();
    }
    return SignInStart{}.interval;
}

// The verification page comes from the server; only a web address is handed to the system's
// opener, which would as readily start a local application or open a downloaded file.
bool is_web_address(std::string_view text) {
    auto has_scheme = [text](std::string_view scheme) {
        return text.size() > scheme.size() && starts_with_ignoring_ascii_case(text, scheme);
    };
    return has_scheme("https://") || has_scheme("http://");
}

}  // namespace

CommandAnswer sign_in_start(const CommandCall& call) {
    const Settings settings = read_settings();
    const nlohmann::json body = {{"label", std::string(product::kName) + " on Mac"}};
    auto answer = account_request(settings, "POST", "/api/device/start", std::nullopt, body);
    if (!answer) return reject(std::move(answer.error()));

    const SignInStart start{text_member(*answer, "user_code").value_or(""),
                            text_member(*answer, "device_code").value_or(""),
                            text_member(*answer, "verify_url").value_or(""), poll_interval(*answer)};
    // The page shows the code and the address as well, so a browser that fails to open costs
    // the user nothing.
    if (is_web_address(start.verify_url)) (void)call.app->opener().open(start.verify_url);
    return answer_with(start);
}

CommandAnswer sign_in_poll(const CommandCall& call) {
    auto device_code = read_text_argument(call, "deviceCode");
    if (!device_code) return std::unexpected(std::move(device_code.error()));

    const Settings settings = read_settings();
    const nlohmann::json body = {{"device_code", *device_code}};
    auto answer = account_request(settings, "POST", "/api/device/poll", std::nullopt, body);
    if (!answer) return reject(std::move(answer.error()));

    if (text_member(*answer, "status") == "ok") {
        const Account account{text_member(*answer, "token"), text_member(*answer, "email")};
        if (auto saved = save_account(account); !saved) return reject(std::move(saved.error()));
        return answer_with(SignInConfirmed{.email = account.email});
    }
    SignInWaiting waiting;
    if (answer->is_object()) {
        if (auto it = answer->find("status"); it != answer->end()) waiting.status = *it;
    }
    return answer_with(waiting);
}

}  // namespace corvane
