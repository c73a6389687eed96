// corvane-unzip ARCHIVE DESTINATION: unpack_zip as a command line, for benchmarks.
#include <cstdio>

#include "install/zip/unpack_zip.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: corvane-unzip ARCHIVE DESTINATION\n");
        return 2;
    }
    const auto status = corvane::unpack_zip(argv[1], argv[2]);
    if (!status) {
        std::fprintf(stderr, "%s\n", corvane::error_text(status.error()).c_str());
        return 1;
    }
    return 0;
}
