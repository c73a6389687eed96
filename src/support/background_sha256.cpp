#include "support/background_sha256.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <vector>

#include "support/sha256.h"
#include "support/thread_pool.h"

namespace corvane {

// What the receiving side and the hashing task share. The task holds it too, so a task that a
// busy pool starts only after its owner gave up still finds it.
struct BackgroundSha256::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> full;    // handed over, in stream order
    std::vector<std::string> spare;  // hashed, ready to be filled again
    std::size_t made = 0;            // buffers allocated so far, at most kBuffers
    bool finishing = false;          // nothing more comes: hash what is queued, then the digest
    bool abandoned = false;          // the owner is gone: stop at once
    bool running = false;            // the task is between its start and its end
    bool ended = false;              // the task will not touch the hash again
    std::optional<std::string> digest;
    std::optional<std::string> failure;

    void hash_all() {
        Sha256 hash;
        for (;;) {
            std::string buffer;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return abandoned || finishing || !full.empty(); });
                if (abandoned) return;
                if (full.empty()) {
                    digest = hash.hex_digest();
                    return;
                }
                buffer = std::move(full.front());
                full.pop_front();
            }
            hash.add(buffer);
            buffer.clear();
            {
                std::lock_guard lock(mutex);
                spare.push_back(std::move(buffer));
            }
            changed.notify_all();
        }
    }

    void run() noexcept {
        {
            std::lock_guard lock(mutex);
            if (abandoned) {
                ended = true;
                return;
            }
            running = true;
        }
        std::optional<std::string> failed;
        try {
            hash_all();
        } catch (const std::bad_alloc&) {
            failed = "out of memory";
        } catch (const std::exception& e) {
            failed = e.what();
        }
        {
            std::lock_guard lock(mutex);
            if (failed) failure = std::move(failed);
            running = false;
            ended = true;
        }
        changed.notify_all();
    }
};

BackgroundSha256::BackgroundSha256() : shared_(std::make_shared<Shared>()) {
    blocking_pool().submit([shared = shared_] { shared->run(); });
}

BackgroundSha256::~BackgroundSha256() {
    std::unique_lock lock(shared_->mutex);
    shared_->abandoned = true;
    shared_->changed.notify_all();
    // A task not started yet ends as soon as it starts; one that runs is waited for.
    shared_->changed.wait(lock, [&] { return !shared_->running; });
}

void BackgroundSha256::add(std::string_view bytes) {
    while (!bytes.empty()) {
        if (filling_.capacity() < kBufferBytes) {
            std::unique_lock lock(shared_->mutex);
            shared_->changed.wait(lock, [&] {
                return !shared_->spare.empty() || shared_->made < kBuffers || shared_->ended;
            });
            // A hash that already failed has no use for more bytes; the digest reports why.
            if (shared_->ended) return;
            if (!shared_->spare.empty()) {
                filling_ = std::move(shared_->spare.back());
                shared_->spare.pop_back();
            } else {
                ++shared_->made;
                lock.unlock();
                filling_.reserve(kBufferBytes);
            }
        }
        const std::size_t count = std::min(bytes.size(), kBufferBytes - filling_.size());
        filling_.append(bytes.data(), count);
        bytes.remove_prefix(count);
        if (filling_.size() == kBufferBytes) hand_over();
    }
}

void BackgroundSha256::hand_over() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->full.push_back(std::move(filling_));
    }
    filling_ = std::string();
    shared_->changed.notify_all();
}

Result<std::string> BackgroundSha256::hex_digest() {
    if (!filling_.empty()) hand_over();
    std::unique_lock lock(shared_->mutex);
    shared_->finishing = true;
    shared_->changed.notify_all();
    shared_->changed.wait(lock, [&] { return shared_->ended; });
    if (shared_->digest) return std::move(*shared_->digest);
    return fail(Error::with_cause("Couldn't compute the SHA-256 digest", shared_->failure.value_or("no digest")));
}

}  // namespace corvane
