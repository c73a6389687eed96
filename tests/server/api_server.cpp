#include "server/api_server.h"

#include <stdexcept>

#include "api/device_sign_in.h"
#include "fixtures/fixtures.h"

namespace corvane::server::kit {

namespace {

constexpr std::string_view kCatalog = R"({
  "schema": 1,
  "apps": [
    {"id": "alpha", "formerIds": ["old-alpha"], "name": "Alpha", "stage": "pre", "kind": "installable"},
    {"id": "beta", "name": "Beta", "stage": "post", "kind": "installable"},
    {"id": "gamma", "name": "Gamma", "stage": "post", "kind": "web"}
  ]
})";

template <class T>
T must(Result<T> result) {
    if (!result) throw std::runtime_error(error_text(result.error()));
    return std::move(*result);
}

}  // namespace

ApiServer::ApiServer() : clock_(1'800'000'000) {
    database_file_ = folder_ / "account.db";
    fixtures::write_file(folder_ / "catalog.json", kCatalog);
    store_ = must(server::AccountStore::open(database_file_.string()));
    apps_ = must(server::catalog_app_source((folder_ / "catalog.json").string()));
    context_.reset(new server::ApiContext{
        .store = *store_, .apps = *apps_, .now = [this] { return now(); }, .public_url = public_url_, .pool = pool_});
    server::add_account_api(router_, *context_);
    http_ = std::make_unique<InProcessServer>(router_);
}

ApiServer::~ApiServer() {
    // The pool first: a request's task hands its answer back to the server's executor and lets
    // go of that executor only after the client may already have the answer, so the server must
    // outlive every task.
    pool_.join();
    http_.reset();
    store_.reset();
}

std::string ApiServer::sign_in(const std::string& email, bool admin, bool all) {
    auto user = must(store_->add_user(email, admin, all, now())).user;
    auto started = post_json(url() + "/api/device/start", {{"label", "Corvane on Mac"}}).json();
    if (!must(server::confirm_device_sign_in(*store_, started["user_code"].get<std::string>(), user.id, true, now())))
        throw std::runtime_error("the sign-in was not confirmed");
    auto polled = post_json(url() + "/api/device/poll", {{"device_code", started["device_code"]}}).json();
    return polled.at("token").get<std::string>();
}

}  // namespace corvane::server::kit
