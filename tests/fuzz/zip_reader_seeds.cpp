// Seeds for the zip reader target: small archives from the test fixtures' zip writer, one per
// compression method, with folders, modes, links, "__MACOSX" records and odd names.
#include <string>

#include "fixtures/fixtures.h"
#include "fuzz/seed_main.h"

namespace fixtures = corvane::fixtures;
using fixtures::Item;
using fixtures::ZipMethod;

// Every archive is written by the lambda into the corpus folder that seed_main hands it, each
// under a name starting with "seed-".
int main(int argc, char** argv) {
    return corvane::fuzz::seed_main(argc, argv, [](const std::filesystem::path& corpus) {
        // One text is shared by all archives, so the seeds differ only in method and layout.
        const auto text = fixtures::sample_text(1500, 5);
        const struct {
            const char* name;
            ZipMethod method;
        } methods[] = {{"stored", ZipMethod::stored}, {"deflate", ZipMethod::deflate}, {"deflate64", ZipMethod::deflate64},
                       {"bzip2", ZipMethod::bzip2},   {"lzma", ZipMethod::lzma},       {"xz", ZipMethod::xz},
                       {"zstd", ZipMethod::zstd}};
        // For each of the seven methods there is one archive: a folder, a text file and a 0755
        // script compressed with that method, and a symlink that is always stored.
        for (const auto& m : methods) {
            fixtures::write_zip(corpus / (std::string("seed-") + m.name),
                                {{{"Pack", Item::folder}},
                                 {{"Pack/Titles/a.setting", Item::file, text}, m.method},
                                 {{"Pack/run", Item::file, "#!/bin/sh\n", 0755}, m.method},
                                 {{"Pack/link", Item::symlink, "Titles/a.setting"}, ZipMethod::stored}});
        }
        // Puts a "__MACOSX" fork record, a name holding the byte 0x82 written with the flag false,
        // and an app bundle path in one archive.
        fixtures::write_zip(corpus / "seed-mac",
                            {{{"__MACOSX/._a.txt", Item::file, "fork"}},
                             {{"a.txt", Item::file, text}, ZipMethod::deflate64},
                             {{"caf\x82.txt", Item::file, "dos"}, ZipMethod::stored, false},
                             {{"Tool.app/Contents/Info.plist", Item::file, "<plist/>"}, ZipMethod::deflate}});
        // An archive with no entries at all.
        fixtures::write_zip(corpus / "seed-empty", {});
    });
}
