#include "install/zip/unpack_zip.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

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

unsigned mode_of(const fs::path& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

struct MethodCase {
    const char* name;
    ZipMethod method;
};

class UnpackZipMethod : public testing::TestWithParam<MethodCase> {};

TEST_P(UnpackZipMethod, EntriesComeOutAsTheyWentIn) {
    TempDir tmp;
    const auto text = fixtures::sample_text(700000, 11);
    write_zip(tmp / "a.zip", {{{"docs/long.txt", Item::file, text}, GetParam().method},
                              {{"docs/empty.txt", Item::file, ""}, GetParam().method},
                              {{"tool.sh", Item::file, "#!/bin/sh\n", 0755}, GetParam().method}});
    const auto status = unpack_zip(tmp / "a.zip", tmp / "out/nested");
    ASSERT_TRUE(status) << error_text(status.error());
    EXPECT_TRUE(read_file(tmp / "out/nested/docs/long.txt") == text);
    EXPECT_EQ(read_file(tmp / "out/nested/docs/empty.txt"), "");
    EXPECT_EQ(read_file(tmp / "out/nested/tool.sh"), "#!/bin/sh\n");
    EXPECT_EQ(mode_of(tmp / "out/nested/tool.sh"), 0755u);
}

INSTANTIATE_TEST_SUITE_P(Methods, UnpackZipMethod,
                         testing::Values(MethodCase{"stored", ZipMethod::stored}, MethodCase{"deflate", ZipMethod::deflate},
                                         MethodCase{"deflate64", ZipMethod::deflate64},
                                         MethodCase{"bzip2", ZipMethod::bzip2}, MethodCase{"lzma", ZipMethod::lzma},
                                         MethodCase{"xz", ZipMethod::xz}, MethodCase{"zstd", ZipMethod::zstd}),
                         [](const auto& info) { return std::string(info.param.name); });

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
    EXPECT_EQ(read_file(tmp / "out/Pack/current"), "s");
    EXPECT_EQ(read_file(tmp / "out/Deflated64.txt"), "mixed methods");
}

TEST(UnpackZip, KeepsNamesAsTheArchiveSpellsThem) {
    TempDir tmp;
    write_zip(tmp / "names.zip", {{{"Résumé/Überblick.txt", Item::file, "flagged"}, ZipMethod::deflate, true},
                                  {{"Café/Crème.txt", Item::file, "unflagged"}, ZipMethod::deflate, false},
                                  {{"spaces and 'quotes'.txt", Item::file, "q"}},
                                  // Not UTF-8 at all: the zip format's own code page 437, where 0x82 is "é".
                                  {{"dos/caf\x82.txt", Item::file, "dos"}, ZipMethod::deflate, false},
                                  {{"dos/caf\x82 link", Item::symlink, "caf\x82.txt"}, ZipMethod::stored, false},
                                  {{"dos/\xe2 la carte.txt", Item::file, "menu"}, ZipMethod::deflate, false}});
    const auto status = unpack_zip(tmp / "names.zip", tmp / "out");
    ASSERT_TRUE(status) << error_text(status.error());
    EXPECT_EQ(read_file(tmp / "out/Résumé/Überblick.txt"), "flagged");
    EXPECT_EQ(read_file(tmp / "out/Café/Crème.txt"), "unflagged");
    EXPECT_EQ(read_file(tmp / "out/spaces and 'quotes'.txt"), "q");
    // Every name on the disk is UTF-8, so the text recorded for it names the same file.
    EXPECT_EQ(list_tree(tmp / "out/dos"),
              (std::vector<std::string>{"café link -> café.txt", "café.txt", "Γ la carte.txt"}));
    EXPECT_EQ(read_file(tmp / "out/dos/café link"), "dos");
}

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
    auto items = GetParam().items;
    for (auto& [item, method, utf8_flag] : items) {
        const auto at = item.path.find("@TMP@");
        if (at != std::string::npos) item.path.replace(at, 5, tmp.path().string());
    }
    write_zip(tmp / "evil.zip", items);
    const auto status = unpack_zip(tmp / "evil.zip", tmp / "out");
    ASSERT_FALSE(status);
    const auto text = error_text(status.error());
    EXPECT_EQ(status.error().message(), "Couldn't unpack the .zip") << text;
    EXPECT_NE(text.find(GetParam().cause), std::string::npos) << text;
    // Nothing outside, and nothing half-extracted left inside either.
    EXPECT_EQ(list_tree(tmp.path()), (std::vector<std::string>{"evil.zip", "outside/"}));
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
    damaged_deflate[30 + 5 + 1000] ^= 0x55;
    damaged_deflate[30 + 5 + 1001] ^= 0x55;
    auto damaged_deflate64 = good;
    const auto second = good.find("PK\x03\x04", 4);
    damaged_deflate64[second + 30 + 5 + 2000] ^= 0x10;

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
    std::uint32_t state = 12345;
    const auto next = [&] { return state = state * 1664525u + 1013904223u; };
    for (int round = 0; round < 150; ++round) {
        auto bytes = good;
        for (int flips = 1 + static_cast<int>(next() % 6); flips > 0; --flips)
            bytes[(next() >> 8) % bytes.size()] ^= static_cast<char>(1 << (next() % 8));
        fixtures::write_file(tmp / "damaged.zip", bytes);
        fs::remove_all(tmp / "out");
        const auto status = unpack_zip(tmp / "damaged.zip", tmp / "out");
        if (!status) {
            const auto& message = status.error().message();
            EXPECT_TRUE(message == "The download isn't a valid .zip" || message == "Couldn't unpack the .zip") << message;
        }
        for (const auto& entry : fs::recursive_directory_iterator(tmp.path())) {
            const bool inside = entry.path().string().rfind((tmp / "out").string(), 0) == 0;
            EXPECT_TRUE(inside || entry.path() == tmp / "damaged.zip") << entry.path();
        }
    }
}

// The bytes of a well-formed archive, changed by `damage` after it was written.
std::string damaged_zip(const std::vector<ZipItem>& items, const std::function<void(std::string&)>& damage) {
    auto bytes = fixtures::zip_bytes(items);
    damage(bytes);
    return bytes;
}

TEST(UnpackZip, DataThatDoesNotMatchItsChecksumIsRefusedAndNothingStays) {
    TempDir tmp;
    const auto text = fixtures::sample_text(100000, 3);
    const std::vector<ZipItem> pack = {{{"Pack/ok.txt", Item::file, "fine"}},
                                       {{"Pack/Titles/a.setting", Item::file, text}, ZipMethod::deflate},
                                       {{"Pack/b.txt", Item::file, text}, ZipMethod::stored},
                                       {{"Pack/c.txt", Item::file, text}, ZipMethod::deflate64}};
    const auto wrong_crc = [&](std::size_t index) {
        return [index](std::string& bytes) {
            const auto record = fixtures::zip_records(bytes).at(index);
            fixtures::put_u32_at(bytes, record.local + fixtures::kLocalCrc, 0x12345678);
            fixtures::put_u32_at(bytes, record.central + fixtures::kCentralCrc, 0x12345678);
        };
    };
    struct Case {
        const char* name;
        std::string bytes;
        const char* entry;
    } cases[] = {
        {"deflate entry with a wrong checksum", damaged_zip(pack, wrong_crc(1)), "Pack/Titles/a.setting"},
        {"stored entry with a wrong checksum", damaged_zip(pack, wrong_crc(2)), "Pack/b.txt"},
        {"deflate64 entry with a wrong checksum", damaged_zip(pack, wrong_crc(3)), "Pack/c.txt"},
        // Stored data has no structure of its own that could fail: only the checksum tells.
        {"stored data changed",
         damaged_zip(pack, [](std::string& bytes) { bytes[fixtures::zip_records(bytes).at(2).local + 30 + 10 + 500] ^= 1; }),
         "Pack/b.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(tmp / "out");
        fixtures::write_file(tmp / "bad.zip", c.bytes);
        const auto status = unpack_zip(tmp / "bad.zip", tmp / "out");
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error().message(), "Couldn't unpack the .zip");
        ASSERT_GE(status.error().causes().size(), 2u) << error_text(status.error());
        EXPECT_EQ(status.error().causes()[0], c.entry) << error_text(status.error());
        EXPECT_FALSE(fs::exists(tmp / "out")) << "half-extracted files stayed behind";
    }
}

TEST(UnpackZip, AFailureIntoAnExistingFolderRemovesOnlyWhatItMade) {
    TempDir tmp;
    fixtures::write_file(tmp / "out/Pack/mine.txt", "mine");
    fixtures::write_file(tmp / "out/keep.txt", "keep");
    const auto bytes = damaged_zip({{{"Pack/new.txt", Item::file, "new"}}, {{"Other/a.txt", Item::file, "a"}},
                                    {{"last.txt", Item::file, fixtures::sample_text(5000, 1)}}},
                                   [](std::string& zip) {
                                       const auto record = fixtures::zip_records(zip).at(2);
                                       fixtures::put_u32_at(zip, record.local + fixtures::kLocalCrc, 1);
                                       fixtures::put_u32_at(zip, record.central + fixtures::kCentralCrc, 1);
                                   });
    fixtures::write_file(tmp / "bad.zip", bytes);
    ASSERT_FALSE(unpack_zip(tmp / "bad.zip", tmp / "out"));
    // A folder that was there before keeps what it held; what the unpack added to it goes with the
    // rest only when the unpack made the folder, so the file it put there may stay.
    EXPECT_EQ(read_file(tmp / "out/keep.txt"), "keep");
    EXPECT_EQ(read_file(tmp / "out/Pack/mine.txt"), "mine");
    EXPECT_FALSE(fs::exists(tmp / "out/Other"));
    EXPECT_FALSE(fs::exists(tmp / "out/last.txt"));
}

// Each Deflate64 entry gets its own bytes even where libarchive and the directory disagree on
// which records there are: macOS's libarchive folds "__MACOSX/._*" records away, and every
// build reads only as many records as the end record counts.
TEST(UnpackZip, Deflate64EntriesGetTheirOwnBytesWhateverRecordsAreSkipped) {
    TempDir tmp;
    const auto first = fixtures::sample_text(3000, 21), second = fixtures::sample_text(3000, 22);
    const std::vector<ZipItem> items = {{{"__MACOSX/._one.txt", Item::file, "fork one"}},
                                        {{"one.txt", Item::file, first}, ZipMethod::deflate64},
                                        {{"__MACOSX/._two.txt", Item::file, "fork two"}},
                                        {{"two.txt", Item::file, second}, ZipMethod::deflate64},
                                        {{"plain.txt", Item::file, "plain"}}};
    {
        write_zip(tmp / "forks.zip", items);
        const auto status = unpack_zip(tmp / "forks.zip", tmp / "out");
        ASSERT_TRUE(status) << error_text(status.error());
        EXPECT_EQ(list_tree(tmp / "out"), (std::vector<std::string>{"one.txt", "plain.txt", "two.txt"}));
        EXPECT_TRUE(read_file(tmp / "out/one.txt") == first);
        EXPECT_TRUE(read_file(tmp / "out/two.txt") == second);
    }
    {
        // The directory lists the records last to first and its count leaves out the first one
        // written, so libarchive's first entry is the directory's second record by offset.
        auto bytes = fixtures::zip_bytes(items);
        const auto records = fixtures::zip_records(bytes);
        std::string directory;
        for (auto it = records.rbegin(); it != records.rend(); ++it) directory += bytes.substr(it->central, it->central_size);
        bytes.replace(records.front().central, directory.size(), directory);
        const auto end = bytes.size() - fixtures::kEndRecordSize;
        fixtures::put_u16_at(bytes, end + fixtures::kEndEntriesOnDisk, static_cast<std::uint16_t>(records.size() - 1));
        fixtures::put_u16_at(bytes, end + fixtures::kEndEntries, static_cast<std::uint16_t>(records.size() - 1));
        fixtures::write_file(tmp / "short.zip", bytes);
        fs::remove_all(tmp / "out");
        const auto status = unpack_zip(tmp / "short.zip", tmp / "out");
        ASSERT_TRUE(status) << error_text(status.error());
        EXPECT_EQ(list_tree(tmp / "out"), (std::vector<std::string>{"one.txt", "plain.txt", "two.txt"}));
        EXPECT_TRUE(read_file(tmp / "out/one.txt") == first);
        EXPECT_TRUE(read_file(tmp / "out/two.txt") == second);
    }
}

TEST(UnpackZip, ZipBombsAreRefusedWithAPlainReason) {
    TempDir tmp;
    const auto text = fixtures::sample_text(1 << 20, 8);
    const auto declares = [](std::size_t index, std::uint32_t size) {
        return [index, size](std::string& bytes) {
            const auto record = fixtures::zip_records(bytes).at(index);
            fixtures::put_u32_at(bytes, record.local + fixtures::kLocalUncompressedSize, size);
            fixtures::put_u32_at(bytes, record.central + fixtures::kCentralUncompressedSize, size);
        };
    };
    // Far more than any disk here has room for, declared by a few hundred bytes of records.
    std::vector<ZipItem> many;
    for (int i = 0; i < 400; ++i) many.push_back({{"big" + std::to_string(i), Item::file, "x"}, ZipMethod::stored});
    const auto huge = damaged_zip(many, [&](std::string& bytes) {
        for (std::size_t i = 0; i < many.size(); ++i) declares(i, 0xfffffff0u)(bytes);
    });
    constexpr UnpackLimit no_limit{.floor = UINT64_MAX};
    struct Case {
        const char* name;
        std::string bytes;
        UnpackLimit limit;
        const char* reason;
    } cases[] = {
        {"deflate entry writing more than it declares",
         damaged_zip({{{"a.txt", Item::file, text}, ZipMethod::deflate}}, declares(0, 1000)), no_limit,
         "more data than it declares"},
        {"deflate64 entry writing more than it declares",
         damaged_zip({{{"a.txt", Item::file, text}, ZipMethod::deflate64}}, declares(0, 1000)), no_limit,
         "more data than it declares"},
        {"more in all than the limit", fixtures::zip_bytes({{{"a.txt", Item::file, text}}, {{"b.txt", Item::file, text}}}),
         UnpackLimit{.floor = 1 << 20, .ratio = 1}, "more than any real tool needs"},
        {"more than the disk has room for", huge, no_limit, "the disk has room for"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(tmp / "out");
        fixtures::write_file(tmp / "bomb.zip", c.bytes);
        const auto status = unpack_zip(tmp / "bomb.zip", tmp / "out", c.limit);
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error().message(), "Couldn't unpack the .zip");
        EXPECT_NE(error_text(status.error()).find(c.reason), std::string::npos) << error_text(status.error());
        EXPECT_FALSE(fs::exists(tmp / "out"));
    }
    // The default limit leaves room for every real archive: 16 GiB, or 200 times the archive.
    write_zip(tmp / "fine.zip", {{{"a.txt", Item::file, text}}});
    EXPECT_TRUE(unpack_zip(tmp / "fine.zip", tmp / "out"));
}

TEST(UnpackZip, MissingArchiveGivesTheSystemsError) {
    TempDir tmp;
    const auto status = unpack_zip(tmp / "nope.zip", tmp / "out");
    ASSERT_FALSE(status);
    EXPECT_NE(status.error().message().find("No such file or directory"), std::string::npos);
    EXPECT_FALSE(fs::exists(tmp / "out"));
}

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
    if (!fs::exists(seven_zip)) GTEST_SKIP() << "7zz (Debian package 7zip) is not installed";
    TempDir tmp;
    auto text = fixtures::sample_text(3 << 20, 9);
    text += text.substr(100000, 70000);  // a long repeat far back
    fixtures::write_file(tmp / "in/big.txt", text);
    fixtures::write_file(tmp / "in/small.txt", "small");
    const auto made = fixtures::run_program(seven_zip, {"a", "-tzip", "-mm=Deflate64", "-mx=9", (tmp / "d64.zip").string(),
                                                        (tmp / "in/big.txt").string(), (tmp / "in/small.txt").string()},
                                          {}, /*timeout_seconds=*/280);  // -mx=9 takes minutes on a loaded machine
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    const auto status = unpack_zip(tmp / "d64.zip", tmp / "out");
    ASSERT_TRUE(status) << error_text(status.error());
    EXPECT_TRUE(read_file(tmp / "out/big.txt") == text);
    EXPECT_EQ(read_file(tmp / "out/small.txt"), "small");
}

}  // namespace
}  // namespace corvane
