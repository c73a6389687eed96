#include "support/background_writer.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>

#include "support/file_descriptor.h"
#include "support/os_error.h"
#include "support/sha256.h"
#include "support/thread_pool.h"

namespace corvane {

// What the receiving side and the two tasks share: a ring of buffers that the receiving side
// fills in turn, one task writes and the other hashes, each at its own pace. Buffer number n of
// the stream lives in slot n % kBuffers, and the slot is filled again once both tasks are done
// with it. A slot is touched without the lock by the one side that owns it then: the receiving
// side while its number is `handed`, a task while its number is below `handed` and at or past
// its own count.
//
// The tasks hold it too, so a task that a busy pool starts only after its owner gave up still
// finds it.
struct BackgroundWriter::Shared {
    Shared(int fd, bool with_sha256) : fd(fd), hashing(with_sha256), tasks(with_sha256 ? 2 : 1) {}

    const int fd;
    std::array<std::string, kBuffers> slots;

    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t handed = 0;   // buffers handed over so far
    std::uint64_t written = 0;  // of those, written to the file
    std::uint64_t hashed = 0;   // of those, added to the hash
    bool hashing;               // a hash is wanted and has not failed
    bool finishing = false;     // nothing more comes: finish what is handed over, then end
    bool abandoned = false;     // the owner is gone: stop at once
    int tasks;                  // tasks not ended yet, started or not
    int running = 0;            // tasks between their start and their end
    std::optional<Error> failure;  // why the file is not whole; nothing is written after it
    std::optional<std::string> digest;
    std::optional<std::string> hash_failure;

    // Buffers both tasks are done with: the next slot to fill is free while fewer than
    // kBuffers are handed over past them.
    std::uint64_t released() const { return hashing ? std::min(written, hashed) : written; }

    // Waits for the next buffer `done` has not taken yet; false once there is none to come.
    bool next(std::unique_lock<std::mutex>& lock, const std::uint64_t& done) {
        changed.wait(lock, [&] { return abandoned || failure || finishing || done < handed; });
        return !abandoned && !failure && done < handed;
    }

    // Hands each buffer to `use` in stream order, outside the lock, until none is to come;
    // `done` counts those used. `use` answers why the stream must stop, if it must.
    template <class Use>
    void use_each(std::uint64_t& done, Use use) {
        std::unique_lock lock(mutex);
        while (next(lock, done)) {
            const std::string& buffer = slots[done % kBuffers];
            lock.unlock();
            std::optional<Error> stop = use(buffer);
            lock.lock();
            if (stop) failure = std::move(stop);
            ++done;
            changed.notify_all();
        }
    }

    void write_all_handed() {
        use_each(written, [this](const std::string& buffer) -> std::optional<Error> {
            if (const int error = write_all(fd, buffer); error != 0) return os_error(error);
            return std::nullopt;
        });
    }

    // OpenSSL fails only when it cannot allocate. The file is still written then; only the
    // digest is missing, and says why.
    void hash_all_handed() {
        std::optional<std::string> failed;
        std::optional<std::string> hex;
        try {
            Sha256 hash;
            use_each(hashed, [&hash](const std::string& buffer) -> std::optional<Error> {
                hash.add(buffer);
                return std::nullopt;
            });
            std::unique_lock lock(mutex);
            if (!abandoned && !failure) {
                lock.unlock();
                hex = hash.hex_digest();
            }
        } catch (const std::exception& e) {
            failed = e.what();
        }
        std::lock_guard lock(mutex);
        digest = std::move(hex);
        hash_failure = std::move(failed);
        hashing = false;
    }

    void run(void (Shared::*work)()) noexcept {
        bool started = false;
        {
            std::lock_guard lock(mutex);
            started = !abandoned;
            if (started) ++running;
        }
        std::optional<std::string> thrown;
        if (started) {
            try {
                (this->*work)();
            } catch (const std::bad_alloc&) {
                thrown = "out of memory";
            } catch (const std::exception& e) {
                thrown = e.what();
            }
        }
        {
            std::lock_guard lock(mutex);
            if (thrown && !failure) failure = Error::with_cause("Couldn't write the file", std::move(*thrown));
            if (started) --running;
            --tasks;
        }
        changed.notify_all();
    }
};

BackgroundWriter::BackgroundWriter(int fd, bool with_sha256) : shared_(std::make_shared<Shared>(fd, with_sha256)) {
    blocking_pool().submit([shared = shared_] { shared->run(&Shared::write_all_handed); });
    if (with_sha256) blocking_pool().submit([shared = shared_] { shared->run(&Shared::hash_all_handed); });
}

BackgroundWriter::~BackgroundWriter() {
    std::unique_lock lock(shared_->mutex);
    shared_->abandoned = true;
    shared_->changed.notify_all();
    // A task not started yet ends as soon as it starts; one that runs is waited for.
    shared_->changed.wait(lock, [&] { return shared_->running == 0; });
}

Status BackgroundWriter::add(std::string_view bytes) {
    while (!bytes.empty()) {
        if (!filling_) {
            std::unique_lock lock(shared_->mutex);
            shared_->changed.wait(lock, [&] {
                return shared_->failure || shared_->handed < shared_->released() + kBuffers;
            });
            if (shared_->failure) return fail(*shared_->failure);
            filling_ = &shared_->slots[shared_->handed % kBuffers];
            lock.unlock();
            filling_->clear();
            filling_->reserve(kBufferBytes);
        }
        const std::size_t count = std::min(bytes.size(), kBufferBytes - filling_->size());
        filling_->append(bytes.data(), count);
        bytes.remove_prefix(count);
        if (filling_->size() == kBufferBytes) hand_over();
    }
    return {};
}

void BackgroundWriter::hand_over() {
    filling_ = nullptr;
    {
        std::lock_guard lock(shared_->mutex);
        ++shared_->handed;
    }
    shared_->changed.notify_all();
}

Status BackgroundWriter::finish() {
    if (filling_) hand_over();
    std::unique_lock lock(shared_->mutex);
    shared_->finishing = true;
    shared_->changed.notify_all();
    shared_->changed.wait(lock, [&] { return shared_->tasks == 0; });
    if (shared_->failure) return fail(*shared_->failure);
    return {};
}

Result<std::string> BackgroundWriter::hex_digest() {
    std::lock_guard lock(shared_->mutex);
    if (shared_->digest) return *shared_->digest;
    return fail(Error::with_cause("Couldn't compute the SHA-256 digest", shared_->hash_failure.value_or("no digest")));
}

}  // namespace corvane
