// The relay's memory of JSON answers. Every launcher refreshes every two minutes and GitHub allows
// 5,000 requests an hour per credential, so identical requests must share upstream answers:
//
// - an answer stays fresh for the time to live and is served without asking upstream;
// - after that it is revalidated with its ETag (a 304 costs no rate limit and keeps the body);
// - identical requests that miss at the same moment wait for one upstream request;
// - when the upstream fails or refuses for its rate limit, the last answer is served stale;
// - the bodies held never exceed a byte bound: the least recently used go first.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "relay/upstream.h"

namespace corvane::relay {

using Clock = std::chrono::steady_clock;

struct CacheOptions {
    std::chrono::seconds ttl{60};
    std::size_t max_bytes = 64u << 20;
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
};

class ResponseCache {
public:
    using Answer = std::shared_ptr<const UpstreamAnswer>;
    // Asks upstream, conditionally when an ETag is given.
    using Fetch = std::function<Result<UpstreamAnswer>(const std::optional<std::string>& etag)>;

    explicit ResponseCache(CacheOptions options);

    // The answer for `key`, from memory or from `fetch`. The error: the upstream could not be
    // reached and nothing was kept for this key.
    [[nodiscard]] Result<Answer> get(const std::string& key, const Fetch& fetch);

    // The answer for `key` when a fresh one is held; never asks upstream, never waits.
    std::optional<Answer> fresh(const std::string& key);

    std::size_t held_bytes() const;
    std::size_t entry_count() const;

private:
    struct Entry {
        Answer answer;
        Clock::time_point fresh_until;
        std::size_t bytes = 0;
        std::list<std::string>::iterator recent;  // its place in `recency_`
    };
    struct Flight;

    [[nodiscard]] Result<Answer> settle(const std::string& key, Result<UpstreamAnswer> fetched,
                                        const std::optional<Answer>& stale);
    void store(const std::string& key, Answer answer);  // under the lock
    void evict(const std::string& key);                 // under the lock

    CacheOptions options_;
    mutable std::mutex mutex_;
    std::map<std::string, Entry> entries_;
    std::list<std::string> recency_;  // most recently used first
    std::size_t held_bytes_ = 0;
    std::map<std::string, std::shared_ptr<Flight>> flights_;
};

}  // namespace corvane::relay
