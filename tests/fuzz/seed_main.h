// The frame every seeds program shares: one argument, the corpus folder scripts/fuzz made, which
// `write` fills.
#pragma once

#include <cstdio>
#include <filesystem>

namespace corvane::fuzz {

template <class Write>
int seed_main(int argc, char** argv, Write&& write) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS-FOLDER\n", argv[0]);
        return 2;
    }
    write(std::filesystem::path(argv[1]));
    return 0;
}

}  // namespace corvane::fuzz
