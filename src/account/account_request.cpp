#include "account/account_request.h"

#include "platform/http_client.h"
#include "support/json_text.h"
#include "support/json_write.h"

namespace corvane {
namespace {

// nlohmann's DOM builder, stopped as soon as containers nest deeper than the writers go: an
// answer handed on to the page can then always be written back out, and a hostile body of
// nothing but "[" ends at once instead of building millions of levels first.
class DepthLimitedDom {
public:
    using Json = nlohmann::json;
    explicit DepthLimitedDom(Json& out) : dom_(out, /*allow_exceptions=*/false) {}

    bool null() { return dom_.null(); }
    bool boolean(bool value) { return dom_.boolean(value); }
    bool number_integer(Json::number_integer_t value) { return dom_.number_integer(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return dom_.number_unsigned(value); }
    bool number_float(Json::number_float_t value, const Json::string_t& text) { return dom_.number_float(value, text); }
    bool string(Json::string_t& value) { return dom_.string(value); }
    bool binary(Json::binary_t& value) { return dom_.binary(value); }
    bool key(Json::string_t& value) { return dom_.key(value); }
    bool start_object(std::size_t size) { return deeper() && dom_.start_object(size); }
    bool end_object() { return shallower() && dom_.end_object(); }
    bool start_array(std::size_t size) { return deeper() && dom_.start_array(size); }
    bool end_array() { return shallower() && dom_.end_array(); }
    bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& error) {
        return dom_.parse_error(position, token, error);
    }

private:
    bool deeper() { return ++depth_ <= json::kMaxDepth; }
    bool shallower() {
        --depth_;
        return true;
    }
    nlohmann::detail::json_sax_dom_parser<Json> dom_;
    int depth_ = 0;
};

// The body as JSON, or null when it is not JSON, arrived only in part or nests too deep.
nlohmann::json read_answer(const HttpResponse& response) {
    if (response.body_error) return nullptr;
    nlohmann::json answer;
    DepthLimitedDom builder(answer);
    if (!nlohmann::json::sax_parse(response.body, &builder)) return nullptr;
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
    // An account answer is a few small objects; a longer body is read as not JSON rather than
    // held in memory.
    request.max_body_size = kMaxCollectedBody;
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
