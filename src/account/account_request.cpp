#include "account/account_request.h"

#include "catalog/http_client.h"
#include "support/json_text.h"
#include "support/json_write.h"

namespace corvane {
namespace {

// An account answer is a few small objects; a body beyond this is not one, and is read as not
// JSON rather than held in memory.
constexpr std::size_t kMaxAnswerSize = 64 << 20;

// The body as JSON, or null. Nesting deeper than the writers go is refused too, so an answer
// handed on to the page can always be written back out.
nlohmann::json read_answer(const HttpResponse& response) {
    if (response.body_error) return nullptr;
    bool too_deep = false;
    nlohmann::json::parser_callback_t watch_depth = [&too_deep](int depth, nlohmann::json::parse_event_t event,
                                                                nlohmann::json&) {
        const bool opens = event == nlohmann::json::parse_event_t::object_start ||
                           event == nlohmann::json::parse_event_t::array_start;
        if (opens && depth >= json::kMaxDepth) too_deep = true;
        return !too_deep;
    };
    auto answer = nlohmann::json::parse(response.body, watch_depth, /*allow_exceptions=*/false);
    if (too_deep || answer.is_discarded()) return nullptr;
    return answer;
}

Error status_failure(const nlohmann::json& answer) {
    if (auto message = text_member(answer, "error")) return Error(std::move(*message));
    return Error("The account server had a problem");
}

}  // namespace

std::optional<std::string> text_member(const nlohmann::json& answer, std::string_view key) {
    if (!answer.is_object()) return std::nullopt;
    auto it = answer.find(key);
    if (it == answer.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

Result<nlohmann::json> account_request(const Settings& settings, std::string_view method, std::string_view path,
                                       const std::optional<std::string>& token,
                                       const std::optional<nlohmann::json>& body) {
    auto client = http_client();
    if (!client) return fail(std::move(client.error()));

    HttpRequest request;
    request.method = method == "POST" ? "POST" : "GET";
    request.url = account_base_url(settings) + std::string(path);
    request.max_body_size = kMaxAnswerSize;
    if (token) request.headers.push_back({"Authorization", "Bearer " + *token});
    if (body) {
        json::Writer writer(false);
        writer.value(*body);
        request.body = writer.take();
        request.headers.push_back({"Content-Type", "application/json"});
    }

    auto response = client->send(request);
    if (!response) return fail(Error::caused_by("Couldn't reach the Corvane account server", std::move(response.error())));
    auto answer = read_answer(*response);
    if (!response->ok()) return fail(status_failure(answer));
    return answer;
}

}  // namespace corvane
