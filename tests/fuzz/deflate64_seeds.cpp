// Seeds for the Deflate64 target: fixed-code and stored streams made by the test fixtures'
// encoder, each behind the byte that picks the piece size.
#include <string>

#include "fixtures/fixtures.h"
#include "fuzz/seed_main.h"

namespace fixtures = corvane::fixtures;

int main(int argc, char** argv) {
    return corvane::fuzz::seed_main(argc, argv, [](const std::filesystem::path& corpus) {
        const std::string noise = [] {
            std::string s;
            std::uint32_t state = 7;
            for (int i = 0; i < 600; ++i) s += static_cast<char>((state = state * 1664525u + 1013904223u) >> 24);
            return s;
        }();
        const struct {
            const char* name;
            std::string data;
        } inputs[] = {
            {"empty", ""},
            {"text", fixtures::sample_text(3000, 3)},
            {"far_repeat", noise + std::string(1500, 'a') + noise},
            {"long_match", std::string(70000, 'z')},
        };
        for (const auto& input : inputs) {
            fixtures::write_file(corpus / (std::string("seed-fixed-") + input.name), "\x07" + fixtures::deflate64_fixed(input.data));
            fixtures::write_file(corpus / (std::string("seed-stored-") + input.name),
                                 "\x20" + fixtures::deflate64_stored(input.data.substr(0, 3000)));
        }
    });
}
