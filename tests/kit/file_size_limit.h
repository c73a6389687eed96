// Makes the disk look full to this process: no file it writes may grow past a few bytes.
#pragma once

#include <signal.h>
#include <sys/resource.h>

namespace corvane::kit {

// For as long as this lives, a write that would make any file of this process longer than
// `bytes` fails with "File too large (os error 27)", as a full disk would fail it; permission
// bits cannot do that for a test that runs as root.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        old_handler_ = ::signal(SIGXFSZ, SIG_IGN);  // the write fails instead of ending the process
        ::getrlimit(RLIMIT_FSIZE, &old_);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        ::signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit old_{};
    sighandler_t old_handler_{};
};

}  // namespace corvane::kit
