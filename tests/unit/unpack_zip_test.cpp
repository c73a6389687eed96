/*
 * Tests unpack_zip end to end on archives made by the fixtures. Each test writes a .zip into a
 * TempDir, unpacks it into a sibling destination and inspects the tree, the contents and the
 * permission bits. Parameterized suites run one round trip per compression method and one refusal
 * per hostile archive, and each hostile case names text its error must contain. Failures are
 * judged by the top message, which tells an invalid .zip from one that fails while unpacking, and
 * by a non-empty list of causes.
 */
#include "install/zip/unpack_zip.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fixtures/fixtures.h"

namespace corvane {
namespace {

using fixtures::Item;
using fixtures::list_tree;
using fixtures::read_file;
using fixtures::TempDir;
using fixtures::write_zip;
using fixtures::ZipItem;
using fixtures::ZipMethod;
namespace fs = std::filesystem;

// Returns the permission, setuid, setgid and sticky bits of the path itself; lstat does not follow
// a link. A failed lstat leaves st zeroed and gives 0.
unsigned mode_of(const fs::path& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// One compression method to round-trip, with the name that labels its test instance.
struct MethodCase {
    const char* name;
    ZipMethod method;
};

class UnpackZipMethod : public testing::TestWithParam<MethodCase> {};

// out/nested does not exist beforehand, so the unpack must create it with its parent. The empty
// entry and the 0755 check make size zero and permissions survive every method.
TEST_P(UnpackZipMethod, EntriesComeOutAsTheyWentIn) {
    TempDir tmp;
    const auto text = fixtures::sample_text(700000, 11);
    write_zip(tmp / "a.zip", {{{"docs/long.txt", Item::file, text}, GetParam().method},
                              {{"docs/empty.txt", Item::file, ""}, GetParam().method},
                              {{"tool.sh", Item::file, "#!/bin/sh\n", 0755}, GetParam().method}});
    const auto status = unpack_zip(tmp / "a.zip", tmp / "out/nested");
    ASSERT_TRUE(status) << error_text(status.error());
    // EXPECT_TRUE keeps a mismatch from printing both 700000-byte strings, as EXPECT_EQ would.
    EXPECT_TRUE(read_file(tmp / "out/nested/docs/long.txt") == text);
    EXPECT_EQ(read_file(tmp / "out/nested/docs/empty.txt"), "");
    EXPECT_EQ(read_file(tmp / "out/nested/tool.sh"), "#!/bin/sh\n");
    EXPECT_EQ(mode_of(tmp / "out/nested/tool.sh"), 0755u);
}

// The name lambda labels each instance with its method, for example
// Methods/UnpackZipMethod.EntriesComeOutAsTheyWentIn/xz.
INSTANTIATE_TEST_SUITE_P(Methods, UnpackZipMethod,
                         testing::Values(MethodCase{"stored", ZipMethod::stored}, MethodCase{"deflate", ZipMethod::deflate},
                                         MethodCase{"deflate64", ZipMethod::deflate64},
                                         MethodCase{"bzip2", ZipMethod::bzip2}, MethodCase{"lzma", ZipMethod::lzma},
                                         MethodCase{"xz", ZipMethod::xz}, MethodCase{"zstd", ZipMethod::zstd}),
                         [](const auto& info) { return std::string(info.param.name); });

// The expected tree shows the __MACOSX entries dropped and each link kept as a link with its
// target as written, even ".". Folders are listed with a trailing slash.
TEST(UnpackZip, RestoresFoldersModesAndLinksAndDropsMacMetadata) {
    TempDir tmp;
    write_zip(tmp / "a.zip", {
                                 {{"Pack", Item::folder}},
                                 {{"Pack/Private", Item::folder, "", 0700}},
                                 {{"Pack/Private/secret.txt", Item::file, "s", 0600}},
                                 {{"Pack/run", Item::file, "r", 0755}},
                                 {{"Pack/current", Item::symlink, "Private/secret.txt"}},
                                 {{"Pack/self", Item::symlink, "."}},
                                 {{"__MACOSX", Item::folder}},
                                 {{"__MACOSX/Pack/._run", Item::file, "fork"}},
                                 {{"Deflated64.txt", Item::file, "mixed methods"}, ZipMethod::deflate64},
                             });
    const auto status = unpack_zip(tmp / "a.zip", tmp / "out");
    ASSERT_TRUE(status) << error_text(status.error());
    EXPECT_EQ(list_tree(tmp / "out"),
              (std::vector<std::string>{"Deflated64.txt", "Pack/", "Pack/Private/", "Pack/Private/secret.txt",
                                        "Pack/current -> Private/secret.txt", "Pack/run", "Pack/self -> ."}));
    EXPECT_EQ(mode_of(tmp / "out/Pack/Private"), 0700u);
    EXPECT_EQ(mode_of(tmp / "out/Pack/Private/secret.txt"), 0600u);
    EXPECT_EQ(mode_of(tmp / "out/Pack/run"), 0755u);
    // Reading through Pack/current reaches secret.txt's content, so the relative target resolves
    // inside the tree.
    EXPECT_EQ(read_file(tmp / "out/Pack/current"), "s");
    EXPECT_EQ(read_file(tmp / "out/Deflated64.txt"), "mixed methods");
}

// The third ZipItem field is the UTF-8 flag. Names with and without it must come out with the
// bytes the archive stores.
TEST(UnpackZip, KeepsNamesAsTheArchiveSpellsThem) {
    TempDir tmp;
    write_zip(tmp / "names.zip", {{{"Résumé/Überblick.txt", Item::file, "flagged"}, ZipMethod::deflate, true},
                                  {{"Café/Crème.txt", Item::file, "unflagged"}, ZipMethod::deflate, false},
                                  {{"spaces and 'quotes'.txt", Item::file, "q"}},
                                  // Not UTF-8 at all (an old DOS code page): unpacked all the same.
                                  {{"dos/caf\x82.txt", Item::file, "dos"}, ZipMethod::deflate, false}});
    const auto status = unpack_zip(tmp / "names.zip", tmp / "out");
    ASSERT_TRUE(status) << error_text(status.error());
    EXPECT_EQ(read_file(tmp / "out/Résumé/Überblick.txt"), "flagged");
    EXPECT_EQ(read_file(tmp / "out/Café/Crème.txt"), "unflagged");
    EXPECT_EQ(read_file(tmp / "out/spaces and 'quotes'.txt"), "q");
    // The name that is not UTF-8 is not spelled out in the check; the dos folder must hold exactly
    // one file with the right content.
    ASSERT_EQ(list_tree(tmp / "out/dos").size(), 1u);
    EXPECT_EQ(read_file(fs::directory_iterator(tmp / "out/dos")->path()), "dos");
}

// One hostile archive: the items to write and a piece of text its error must contain.
struct HostileCase {
    const char* name;
    std::vector<ZipItem> items;
    const char* cause;
};

class UnpackZipHostile : public testing::TestWithParam<HostileCase> {};

// Every hostile archive aims at <tmp>/outside, a sibling of the destination <tmp>/out.
TEST_P(UnpackZipHostile, IsRefusedWithNothingWrittenOutside) {
    TempDir tmp;
    fs::create_directories(tmp / "outside");
    // Absolute targets depend on the temporary folder, so cases carry the 5-character @TMP@
    // placeholder, and its first occurrence is replaced here with the real path.
    auto items = GetParam().items;
    for (auto& [item, method, utf8_flag] : items) {
        const auto at = item.path.find("@TMP@");
        if (at != std::string::npos) item.path.replace(at, 5, tmp.path().string());
    }
    write_zip(tmp / "evil.zip", items);
    const auto status = unpack_zip(tmp / "evil.zip", tmp / "out");
    ASSERT_FALSE(status);
    const auto text = error_text(status.error());
    // The top message is the same for every refusal; only the causes in error_text say which rule
    // was broken.
    EXPECT_EQ(status.error().message(), "Couldn't unpack the .zip") << text;
    EXPECT_NE(text.find(GetParam().cause), std::string::npos) << text;
    EXPECT_TRUE(fs::is_empty(tmp / "outside"));
    // What was extracted before the refusal stays, but nothing in it leads out.
    for (const auto& entry : fs::recursive_directory_iterator(tmp / "out")) {
        // weakly_canonical follows links, so a link created before the refusal that points out is
        // caught too; rfind at 0 tests for a prefix.
        const auto resolved = fs::weakly_canonical(entry.path());
        EXPECT_EQ(resolved.string().rfind((tmp / "out").string(), 0), 0u) << entry.path() << " -> " << resolved;
    }
    // The temporary folder may hold only out's tree plus outside, evil.zip and out itself, hence
    // 3: nothing was written elsewhere in it.
    EXPECT_EQ(list_tree(tmp.path()).size(), list_tree(tmp / "out").size() + 3);
}

INSTANTIATE_TEST_SUITE_P(
    Archives, UnpackZipHostile,
    testing::Values(
        HostileCase{"dot_dot", {{{"../outside/evil", Item::file, "x"}}}, "leads outside the destination: ../outside/evil"},
        HostileCase{"dot_dot_inside", {{{"a/../../outside/evil", Item::file, "x"}}}, "leads outside"},
        HostileCase{"absolute", {{{"@TMP@/outside/evil", Item::file, "x"}}}, "Absolute path"},
        HostileCase{"link_up", {{{"up", Item::symlink, "../outside"}}}, "Symbolic link leads outside the destination: up"},
        HostileCase{"link_absolute", {{{"etc", Item::symlink, "/etc"}}}, "Symbolic link leads outside"},
        HostileCase{"link_then_file_through_it",
                    {{{"inside", Item::symlink, "."}}, {{"inside/evil", Item::file, "x"}}},
                    "Cannot extract through symlink"},
        // Each link alone stays inside; together they lead out.
        HostileCase{"link_chain", {{{"here", Item::symlink, "."}}, {{"there", Item::symlink, "here/.."}}},
                    "Symbolic link leads outside the destination: there"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UnpackZip, DamagedArchivesFailWithTheRightMessage) {
    TempDir tmp;
    const auto text = fixtures::sample_text(200000, 5);
    const auto good = fixtures::zip_bytes({{{"a.txt", Item::file, text}}, {{"b.txt", Item::file, text}, ZipMethod::deflate64}});
    // Damage inside the compressed data of each entry, past its local header.
    auto damaged_deflate = good;
    // A local header is 30 fixed bytes followed by the 5-byte name a.txt, so these flips land 1000
    // and 1001 bytes into a.txt's compressed data when there is no extra field.
    damaged_deflate[30 + 5 + 1000] ^= 0x55;
    damaged_deflate[30 + 5 + 1001] ^= 0x55;
    auto damaged_deflate64 = good;
    // Searching from offset 4 skips the first signature and finds b.txt's local header; the same
    // 30 + 5 then points 2000 bytes into its Deflate64 data.
    const auto second = good.find("PK\x03\x04", 4);
    damaged_deflate64[second + 30 + 5 + 2000] ^= 0x10;

    // A .zip keeps its central directory at the end, so the half-length cut is expected to count
    // as invalid, like text or an empty file. Damaged data is only reported once unpacking starts.
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"not a zip", "just some text, not an archive", "The download isn't a valid .zip"},
        {"empty file", "", "The download isn't a valid .zip"},
        {"cut short", good.substr(0, good.size() / 2), "The download isn't a valid .zip"},
        {"damaged deflate data", damaged_deflate, "Couldn't unpack the .zip"},
        {"damaged deflate64 data", damaged_deflate64, "Couldn't unpack the .zip"},
    };
    for (const auto& c : cases) {
        fixtures::write_file(tmp / "bad.zip", c.bytes);
        const auto status = unpack_zip(tmp / "bad.zip", tmp / "out");
        ASSERT_FALSE(status) << c.name;
        EXPECT_EQ(status.error().message(), c.message) << c.name << ": " << error_text(status.error());
        EXPECT_FALSE(status.error().causes().empty()) << c.name;
    }
}

TEST(UnpackZip, DamagedArchivesNeverCrash) {
    TempDir tmp;
    const auto good = fixtures::zip_bytes({{{"a/one.txt", Item::file, fixtures::sample_text(5000, 1)}},
                                           {{"a/two.txt", Item::file, fixtures::sample_text(5000, 2)}, ZipMethod::deflate64},
                                           {{"a/link", Item::symlink, "one.txt"}, ZipMethod::stored}});
    // A fixed seed makes all 150 rounds flip the same bits on every run, so a failure can be
    // repeated.
    std::uint32_t state = 12345;
    const auto next = [&] { return state = state * 1664525u + 1013904223u; };
    for (int round = 0; round < 150; ++round) {
        auto bytes = good;
        // Each round flips 1 to 6 single bits, at positions taken from the generator's higher
        // bits.
        for (int flips = 1 + static_cast<int>(next() % 6); flips > 0; --flips)
            bytes[(next() >> 8) % bytes.size()] ^= static_cast<char>(1 << (next() % 8));
        fixtures::write_file(tmp / "damaged.zip", bytes);
        // Clearing out keeps one round's files from being judged in the next.
        fs::remove_all(tmp / "out");
        const auto status = unpack_zip(tmp / "damaged.zip", tmp / "out");
        // A flip may leave the archive usable, so success is allowed; a failure must carry one of
        // the two known messages.
        if (!status) {
            const auto& message = status.error().message();
            EXPECT_TRUE(message == "The download isn't a valid .zip" || message == "Couldn't unpack the .zip") << message;
        }
        // Whatever the outcome, every path in the temporary folder must be the damaged archive or
        // lie under out.
        for (const auto& entry : fs::recursive_directory_iterator(tmp.path())) {
            const bool inside = entry.path().string().rfind((tmp / "out").string(), 0) == 0;
            EXPECT_TRUE(inside || entry.path() == tmp / "damaged.zip") << entry.path();
        }
    }
}

// The message carries the system's text for the missing file, and the destination must not be
// created.
TEST(UnpackZip, MissingArchiveGivesTheSystemsError) {
    TempDir tmp;
    const auto status = unpack_zip(tmp / "nope.zip", tmp / "out");
    ASSERT_FALSE(status);
    EXPECT_NE(status.error().message().find("No such file or directory"), std::string::npos);
    EXPECT_FALSE(fs::exists(tmp / "out"));
}

// An archive with no entries still succeeds and leaves out as an existing, empty folder.
TEST(UnpackZip, EmptyArchiveMakesAnEmptyFolder) {
    TempDir tmp;
    write_zip(tmp / "empty.zip", {});
    const auto status = unpack_zip(tmp / "empty.zip", tmp / "out");
    ASSERT_TRUE(status) << error_text(status.error());
    EXPECT_TRUE(fs::is_directory(tmp / "out"));
    EXPECT_TRUE(fs::is_empty(tmp / "out"));
}

// Deflate64 as another encoder writes it (dynamic codes, its own choice of matches).
TEST(UnpackZip, ReadsDeflate64WrittenBy7Zip) {
    const fs::path seven_zip = "/usr/bin/7zz";
    // Skipped rather than failed when no encoder is at that path.
    if (!fs::exists(seven_zip)) GTEST_SKIP() << "7zz (Debian package 7zip) is not installed";
    TempDir tmp;
    // 3 << 20 gives 3145728 bytes of sample text, before a 70000-byte stretch from offset 100000
    // is appended.
    auto text = fixtures::sample_text(3 << 20, 9);
    text += text.substr(100000, 70000);  // a long repeat far back
    fixtures::write_file(tmp / "in/big.txt", text);
    fixtures::write_file(tmp / "in/small.txt", "small");
    // Adds both files to a new zip with Deflate64 at the highest level; the checks below expect
    // them at the archive's top level under their file names.
    const auto made = fixtures::run_program(seven_zip, {"a", "-tzip", "-mm=Deflate64", "-mx=9", (tmp / "d64.zip").string(),
                                                        (tmp / "in/big.txt").string(), (tmp / "in/small.txt").string()},
                                          {}, /*timeout_seconds=*/280);  // -mx=9 takes minutes on a loaded machine
    // A nonzero exit fails here, with the program's output, before unpack_zip is run.
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    const auto status = unpack_zip(tmp / "d64.zip", tmp / "out");
    ASSERT_TRUE(status) << error_text(status.error());
    EXPECT_TRUE(read_file(tmp / "out/big.txt") == text);
    EXPECT_EQ(read_file(tmp / "out/small.txt"), "small");
}

}  // namespace
}  // namespace corvane
