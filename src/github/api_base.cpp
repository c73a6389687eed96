#include "github/api_base.h"

#include <mutex>
#include <shared_mutex>

namespace corvane {
namespace {

struct ApiBase {
    std::shared_mutex lock;
    std::string text;
};

ApiBase& api_base_store() {
    static ApiBase store;
    return store;
}

}  // namespace

void set_api_base(std::string base) {
    auto& store = api_base_store();
    std::unique_lock exclusive(store.lock);
    store.text.swap(base);
    // The old text is freed after the lock is released, with `base`.
}

std::string current_api_base() {
    auto& store = api_base_store();
    std::shared_lock shared(store.lock);
    return store.text;
}

}  // namespace corvane
