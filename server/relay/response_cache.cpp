/*
 * Keeps answers in a map with a recency list for least-recently-used eviction and a byte total
 * kept in step with both, plus a map of in-flight fetches so that concurrent misses on one key
 * share one upstream request. get looks up under mutex_, returns a fresh entry at once, and
 * otherwise either leads the flight or waits on it. The leader fetches outside the lock,
 * conditionally with the stale entry's ETag, and settle decides what is kept and what is returned.
 * store and evict expect mutex_ to be held.
 */
#include "relay/response_cache.h"

#include <condition_variable>

namespace corvane::relay {
namespace {

// What the relay keeps: full answers and "not there" (launchers ask again and again for tools not
// yet published). Refusals and failures are the upstream's passing state, never kept.
bool keepable(int status) { return status == 200 || status == 404; }

// The upstream is down or refuses for its rate limit: better the last good answer than none.
bool upstream_trouble(int status) { return status == 403 || status == 429 || status >= 500; }

std::size_t weight(const std::string& key, const UpstreamAnswer& answer) {
    // A rough cost, not an exact one: a 40-byte key with a 1,000-byte body and no headers weighs
    // 1,168 bytes plus sizeof(UpstreamAnswer).
    std::size_t bytes = key.size() + answer.body.size() + sizeof(UpstreamAnswer) + 128;
    for (const auto& h : answer.headers) bytes += h.name.size() + h.value.size() + sizeof(HttpHeader);
    return bytes;
}

}  // namespace

struct ResponseCache::Flight {
    std::mutex mutex;
    std::condition_variable landed;
    std::optional<Result<Answer>> result;
};

ResponseCache::ResponseCache(CacheOptions options) : options_(std::move(options)) {}

Result<ResponseCache::Answer> ResponseCache::get(const std::string& key, const Fetch& fetch) {
    std::optional<Answer> stale;
    std::optional<std::string> etag;
    std::shared_ptr<Flight> flight;
    bool leader = false;
    {
        std::lock_guard lock(mutex_);
        if (auto found = entries_.find(key); found != entries_.end()) {
            Entry& entry = found->second;
            // Any hit, stale or fresh, moves the key to the front of the recency list.
            recency_.splice(recency_.begin(), recency_, entry.recent);
            if (options_.now() < entry.fresh_until) return entry.answer;
            stale = entry.answer;
            if (auto tag = entry.answer->header("ETag")) etag = std::string(*tag);
        }
        // operator[] makes an empty slot; whoever finds it empty leads, and every later caller for
        // the key shares that Flight.
        auto& slot = flights_[key];
        if (!slot) {
            slot = std::make_shared<Flight>();
            leader = true;
        }
        flight = slot;
    }

    if (!leader) {
        std::unique_lock lock(flight->mutex);
        // Waiters block on the Flight's own mutex rather than mutex_, so other keys go on; the
        // shared_ptr keeps the Flight alive after the leader erases it from flights_.
        flight->landed.wait(lock, [&] { return flight->result.has_value(); });
        return *flight->result;
    }

    // fetch runs without mutex_ held, so a slow upstream holds up only the requests for this key.
    Result<Answer> result = settle(key, fetch(etag), stale);
    {
        std::lock_guard lock(mutex_);
        // settle has already stored the entry, so a caller arriving after this erase finds it
        // instead of starting another fetch.
        flights_.erase(key);
    }
    {
        std::lock_guard lock(flight->mutex);
        flight->result = result;
    }
    flight->landed.notify_all();
    return result;
}

Result<ResponseCache::Answer> ResponseCache::settle(const std::string& key, Result<UpstreamAnswer> fetched,
                                                    const std::optional<Answer>& stale) {
    std::lock_guard lock(mutex_);
    if (!fetched) {
        // An unreachable upstream yields the stale answer without extending its freshness, so the
        // next get asks again.
        if (stale) return *stale;
        return fail(std::move(fetched.error()));
    }
    auto found = entries_.find(key);
    if (fetched->status == 304 && stale) {
        if (found != entries_.end()) {
            found->second.fresh_until = options_.now() + options_.ttl;
            return found->second.answer;
        }
        // Evicted while the request was out: the body it confirmed is still in hand.
        store(key, *stale);
        return *stale;
    }
    // 403, 429 and 5xx keep the old entry, still stale, so the following request retries upstream.
    if (upstream_trouble(fetched->status) && stale) return *stale;
    auto answer = std::make_shared<const UpstreamAnswer>(std::move(*fetched));
    if (keepable(answer->status)) {
        store(key, answer);
    } else if (found != entries_.end()) {
        evict(key);  // gone upstream in some way we pass on: the old answer no longer holds
    }
    return Answer(answer);
}

void ResponseCache::store(const std::string& key, Answer answer) {
    // Evicting first keeps a replaced key's old bytes from being counted twice.
    evict(key);
    const std::size_t bytes = weight(key, *answer);
    // An answer heavier than the whole bound is still returned by settle but never kept.
    if (bytes > options_.max_bytes) return;
    while (held_bytes_ + bytes > options_.max_bytes && !recency_.empty()) evict(std::string(recency_.back()));
    recency_.push_front(key);
    entries_[key] = Entry{std::move(answer), options_.now() + options_.ttl, bytes, recency_.begin()};
    held_bytes_ += bytes;
}

void ResponseCache::evict(const std::string& key) {
    auto found = entries_.find(key);
    if (found == entries_.end()) return;
    held_bytes_ -= found->second.bytes;
    recency_.erase(found->second.recent);
    entries_.erase(found);
}

std::optional<ResponseCache::Answer> ResponseCache::fresh(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(key);
    // now == fresh_until already counts as stale, the same boundary get uses.
    if (found == entries_.end() || options_.now() >= found->second.fresh_until) return std::nullopt;
    recency_.splice(recency_.begin(), recency_, found->second.recent);
    return found->second.answer;
}

std::size_t ResponseCache::held_bytes() const {
    std::lock_guard lock(mutex_);
    return held_bytes_;
}

std::size_t ResponseCache::entry_count() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

}  // namespace corvane::relay
