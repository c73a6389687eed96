// Seeds for the version target: versions of every shape the orderings tell apart.
#include <string>

#include "fixtures/fixtures.h"
#include "fuzz/seed_main.h"

namespace fixtures = corvane::fixtures;

int main(int argc, char** argv) {
    return corvane::fuzz::seed_main(argc, argv, [](const std::filesystem::path& corpus) {
        // Each input packs three versions, one per line, which is the most the fuzz target reads.
        const char* inputs[] = {
            "1.0.0\n1.0.1\n2.0.0",
            "1.0.0-alpha\n1.0.0-alpha.1\n1.0.0-alpha.beta",
            "1.0.0-beta.2\n1.0.0-beta.11\n1.0.0-rc.1",
            "1.0.0+build.1\n1.0.0+build.01\n1.0.0+build.a",
            "v1.2\n V1.2.0 \n1.2.0.1",
            "18446744073709551615.0.0\n18446744073709551616.0.0\n01.0.0",
            "1.0.0-0\n1.0.0--\n1.0.0-a-b+c-d",
            "unknown\n2024-05\n\xe2\x80\x83" "2.0",
        };
        // Seeds are named by their position, from seed-0 to seed-7.
        int n = 0;
        for (const char* input : inputs) fixtures::write_file(corpus / ("seed-" + std::to_string(n++)), input);
    });
}
