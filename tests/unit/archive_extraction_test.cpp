/*
 * Tests extract_archive by building tar archives in memory with libarchive and extracting them
 * into a temporary folder. tar_bytes turns a list of Entry values into pax-restricted tar bytes,
 * and extract opens those bytes as a reader and passes it to extract_archive with an OutsideLinks
 * policy. The collision suite prepares the destination, extracts, then checks the error text, the
 * tree left in out, and that <tmp>/outside still holds only target with "keep". The other tests
 * cover hard links sharing an inode, hard links through outside links, very deep paths, and
 * restored modes and times.
 */
#include "support/archive_extraction.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <memory>

#include "fixtures/fixtures.h"

namespace corvane {
namespace {

using fixtures::list_tree;
using fixtures::read_file;
using fixtures::TempDir;
using fixtures::write_file;
namespace fs = std::filesystem;

// One tar entry. Tar, unlike zip, carries hard links (with or without data of their own), as the
// installer payloads and disk images do.
struct Entry {
    // A hard link has no tar type of its own here: it is written as a regular file that names a
    // link target.
    enum Kind { file, folder, symlink, hardlink };
    std::string path;
    Kind kind = file;
    std::string data;  // a file's contents, a link's target; a hard link's own data after '|'
    unsigned mode = 0;  // 0: 0644 for files, 0755 for folders
    std::int64_t mtime = 1500000000;
};

std::string tar_bytes(const std::vector<Entry>& entries) {
    // The whole archive must fit in this 1 MiB buffer; the writer reports through used how much it
    // filled, and the buffer is cut to that after closing.
    std::string bytes(1 << 20, '\0');
    std::size_t used = 0;
    // Freeing through the unique_ptr releases the writer on every way out of the function.
    std::unique_ptr<archive, int (*)(archive*)> writer(archive_write_new(), archive_write_free);
    // Restricted pax writes plain ustar headers and adds extended headers only when a value does
    // not fit, such as the 200-character names in the deep test.
    archive_write_set_format_pax_restricted(writer.get());
    archive_write_open_memory(writer.get(), bytes.data(), bytes.size(), &used);
    for (const auto& e : entries) {
        std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(), archive_entry_free);
        archive_entry_set_pathname(entry.get(), e.path.c_str());
        archive_entry_set_mtime(entry.get(), e.mtime, 0);
        // The entry's data is copied so that the folder and link cases can clear it without
        // touching the entry.
        std::string data = e.data;
        switch (e.kind) {
            case Entry::file: archive_entry_set_filetype(entry.get(), AE_IFREG); break;
            case Entry::folder: archive_entry_set_filetype(entry.get(), AE_IFDIR); data.clear(); break;
            case Entry::symlink:
                archive_entry_set_filetype(entry.get(), AE_IFLNK);
                archive_entry_set_symlink(entry.get(), e.data.c_str());
                data.clear();
                break;
            case Entry::hardlink: {
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                // "dir/a" has no bar, so it links to "dir/a" and carries no data;
                // "away/target|evil" links to "away/target" and carries "evil".
                const auto bar = e.data.find('|');
                archive_entry_set_hardlink(entry.get(), e.data.substr(0, bar).c_str());
                data = bar == std::string::npos ? "" : e.data.substr(bar + 1);
                break;
            }
        }
        // Mode 0 picks a default: folders get 0755 and everything else, links included, gets 0644.
        archive_entry_set_perm(entry.get(), e.mode ? e.mode : e.kind == Entry::folder ? 0755 : 0644);
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(data.size()));
        // EXPECT rather than ASSERT, because gtest's ASSERT macros only compile in functions that
        // return void.
        EXPECT_EQ(archive_write_header(writer.get(), entry.get()), ARCHIVE_OK) << archive_error_string(writer.get());
        if (!data.empty()) archive_write_data(writer.get(), data.data(), data.size());
    }
    // Closing flushes the final blocks, and only after that does used hold the full length.
    archive_write_close(writer.get());
    bytes.resize(used);
    return bytes;
}

// If opening fails, libarchive's own message is returned; otherwise the result is whatever
// extract_archive returns.
Status extract(const std::string& tar, const fs::path& destination, OutsideLinks links = OutsideLinks::refuse) {
    std::unique_ptr<archive, int (*)(archive*)> reader(archive_read_new(), archive_read_free);
    // Only the tar format is enabled, with no compression filter, which matches what tar_bytes
    // writes.
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_memory(reader.get(), tar.data(), tar.size()) != ARCHIVE_OK)
        return fail(archive_message(reader.get()));
    return extract_archive(reader.get(), destination, links);
}

// lstat reports a link itself rather than what it points to; if the call fails, the zeroed struct
// comes back.
struct stat stat_of(const fs::path& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st;
}

// What the destination <tmp>/out holds before, what the archive then does to it, and what is
// there afterwards. <tmp>/outside/target ("keep") is what a hostile layout aims at.
struct CollisionCase {
    // The name becomes the test's suffix through the naming lambda and is what PrintTo shows.
    const char* name;
    // May be nullptr, which means the destination starts empty.
    std::function<void(const TempDir&)> before;
    std::vector<Entry> entries;
    const char* failure;  // nullptr: the extraction succeeds
    // The expected list_tree of out: folders end in '/', links show as "name -> target".
    std::vector<std::string> tree;
};

// Without this, gtest would print the raw bytes of the parameter when a case fails.
void PrintTo(const CollisionCase& c, std::ostream* os) { *os << c.name; }

class ArchiveExtractionCollision : public testing::TestWithParam<CollisionCase> {};

TEST_P(ArchiveExtractionCollision, LeavesTheExpectedTreeAndNothingOutside) {
    TempDir tmp;
    // Every case begins with the same outside file, so the last two checks can prove it was
    // neither replaced nor linked to.
    write_file(tmp / "outside/target", "keep");
    fs::create_directories(tmp / "out");
    if (GetParam().before) GetParam().before(tmp);
    const auto status = extract(tar_bytes(GetParam().entries), tmp / "out");
    if (GetParam().failure) {
        ASSERT_FALSE(status) << "succeeded";
        // Only a substring of the error text has to match, e.g. "x/y" for a folder that would have
        // to be made over a file.
        EXPECT_NE(error_text(status.error()).find(GetParam().failure), std::string::npos) << error_text(status.error());
    } else {
        ASSERT_TRUE(status) << error_text(status.error());
    }
    // The tree is checked after failures too, so the entries extracted before the failing one must
    // remain, e.g. x/ and x/y in file_over_a_folder_with_contents.
    EXPECT_EQ(list_tree(tmp / "out"), GetParam().tree);
    EXPECT_EQ(list_tree(tmp / "outside"), std::vector<std::string>{"target"});
    EXPECT_EQ(read_file(tmp / "outside/target"), "keep");
}

// The link is relative to out, so ../outside resolves to the sibling folder that holds target.
void link_outside(const TempDir& tmp, const char* name) {
    fs::create_directory_symlink("../outside", tmp / "out" / name);
}

// In hard_link_through_a_link, self -> . is made first, and then h would link through self/a, so
// the run stops with a and self left in place.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ArchiveExtractionCollision,
    testing::Values(
        CollisionCase{"through_a_folder_link_already_there",
                      [](const TempDir& tmp) { link_outside(tmp, "docs"); },
                      {{"docs/target", Entry::file, "evil"}},
                      "Cannot extract through symlink",
                      {"docs -> ../outside"}},
        CollisionCase{"through_a_link_the_archive_made_to_a_folder_inside",
                      nullptr,
                      {{"real", Entry::folder}, {"alias", Entry::symlink, "real"}, {"alias/f", Entry::file, "x"}},
                      "Cannot extract through symlink",
                      {"alias -> real", "real/"}},
        CollisionCase{"over_a_link_already_there",
                      [](const TempDir& tmp) { fs::create_symlink("../outside/target", tmp / "out/f"); },
                      {{"f", Entry::file, "new"}},
                      nullptr,
                      {"f"}},
        CollisionCase{"over_a_hard_link_to_a_file_outside",
                      [](const TempDir& tmp) { fs::create_hard_link(tmp / "outside/target", tmp / "out/h"); },
                      {{"h", Entry::file, "new"}},
                      nullptr,
                      {"h"}},
        CollisionCase{"same_file_twice", nullptr, {{"f", Entry::file, "one"}, {"f", Entry::file, "two"}}, nullptr, {"f"}},
        CollisionCase{"file_over_a_folder_with_contents",
                      nullptr,
                      {{"x/y", Entry::file, "y"}, {"x", Entry::file, "x"}},
                      "x",
                      {"x/", "x/y"}},
        CollisionCase{"file_over_an_empty_folder_already_there",
                      [](const TempDir& tmp) { fs::create_directory(tmp / "out/e"); },
                      {{"e", Entry::file, "e"}},
                      nullptr,
                      {"e"}},
        CollisionCase{"folder_over_a_file", nullptr, {{"x", Entry::file, "x"}, {"x/y", Entry::file, "y"}}, "x/y",
                      {"x"}},
        CollisionCase{"folder_over_a_file_already_there", [](const TempDir& tmp) { write_file(tmp / "out/x", "x"); },
                      {{"x/y", Entry::file, "y"}}, "x/y", {"x"}},
        CollisionCase{"folder_entry_over_a_file", nullptr, {{"x", Entry::file, "x"}, {"x", Entry::folder}}, nullptr,
                      {"x/"}},
        CollisionCase{"folder_over_a_link", nullptr,
                      {{"x", Entry::symlink, "."}, {"x", Entry::folder}, {"x/y", Entry::file, "y"}}, nullptr,
                      {"x/", "x/y"}},
        CollisionCase{"folder_twice_keeps_its_contents", nullptr,
                      {{"d", Entry::folder}, {"d/f", Entry::file, "f"}, {"d", Entry::folder}}, nullptr, {"d/", "d/f"}},
        CollisionCase{"hard_link_through_a_link", nullptr,
                      {{"a", Entry::file, "a"}, {"self", Entry::symlink, "."}, {"h", Entry::hardlink, "self/a"}},
                      "Cannot extract through symlink",
                      {"a", "self -> ."}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ArchiveExtraction, HardLinksShareTheirFile) {
    TempDir tmp;
    // Nothing under c exists before c/d, so its parent folder has to be created before that link
    // can be made.
    const auto status = extract(tar_bytes({{"dir/a", Entry::file, "first", 0600},
                                           {"b", Entry::hardlink, "dir/a"},
                                           {"c/d", Entry::hardlink, "dir/a"}}),
                                tmp / "out");
    ASSERT_TRUE(status) << error_text(status.error());
    // The same inode means that b is the same file as dir/a, not a copy of it.
    EXPECT_EQ(stat_of(tmp / "out/b").st_ino, stat_of(tmp / "out/dir/a").st_ino);
    EXPECT_EQ(read_file(tmp / "out/b"), "first");
    EXPECT_EQ(stat_of(tmp / "out/c/d").st_ino, stat_of(tmp / "out/dir/a").st_ino);
}

// A link to a place outside may stay where the archive is trusted to leave (disk images), but a
// hard link through it would still make a file from elsewhere part of the destination.
TEST(ArchiveExtraction, AHardLinkNeverReachesThroughAnOutsideLink) {
    TempDir tmp;
    write_file(tmp / "outside/target", "keep");
    // An absolute link to the outside folder is allowed under OutsideLinks::allow, but the hard
    // link after it goes through that link and also brings data of its own.
    const auto status = extract(tar_bytes({{"away", Entry::symlink, (tmp / "outside").string()},
                                           {"h", Entry::hardlink, "away/target|evil"}}),
                                tmp / "out", OutsideLinks::allow);
    ASSERT_FALSE(status);
    EXPECT_NE(error_text(status.error()).find("Cannot extract through symlink"), std::string::npos)
        << error_text(status.error());
    EXPECT_EQ(read_file(tmp / "outside/target"), "keep");
    // A link count of 1 shows that no extra name was made for the outside file.
    EXPECT_EQ(stat_of(tmp / "outside/target").st_nlink, 1u);
}

TEST(ArchiveExtraction, DeepNamesBelowADeepDestination) {
    TempDir tmp;
    fs::path destination = tmp / "out";
    // Twelve nested levels make the destination itself deep before any entry is added.
    for (int i = 0; i < 12; ++i) destination /= "level" + std::to_string(i);
    // Longer than a whole path may be in one system call, in names of the longest allowed length.
    std::string deep;
    // Twenty names of 200 characters, each followed by '/', come to 4020 bytes before the file
    // name, added on top of the destination.
    for (int i = 0; i < 20; ++i) deep += std::string(200, static_cast<char>('a' + i)) + "/";
    std::string many;
    for (int i = 0; i < 60; ++i) many += "f" + std::to_string(i) + "/";
    const auto status = extract(tar_bytes({{deep + "file", Entry::file, "deep"},
                                           {deep + "sibling", Entry::file, "next to it"},
                                           {many + "file", Entry::file, "many"},
                                           {"top", Entry::file, "top"}}),
                                destination);
    ASSERT_TRUE(status) << error_text(status.error());
    // Read back by descending one name at a time, as no single path reaches that far.
    const auto read_deep = [&](const std::string& relative) {
        // The process's working directory is changed one name at a time and restored at the end,
        // so later relative paths are unaffected.
        const auto here = fs::current_path();
        fs::current_path(destination);
        std::string text;
        std::string rest = relative;
        while (rest.find('/') != std::string::npos) {
            fs::current_path(rest.substr(0, rest.find('/')));
            rest.erase(0, rest.find('/') + 1);
        }
        text = read_file(rest);
        fs::current_path(here);
        return text;
    };
    EXPECT_EQ(read_deep(deep + "file"), "deep");
    EXPECT_EQ(read_deep(deep + "sibling"), "next to it");
    EXPECT_EQ(read_file(destination / many / "file"), "many");
    EXPECT_EQ(read_file(destination / "top"), "top");
}

TEST(ArchiveExtraction, RestoresModesAndTimesOfFilesFoldersAndLinks) {
    TempDir tmp;
    // The test expects locked to end as 0555 with inner inside, so the folder's mode has to take
    // effect only after its contents are written.
    const auto status = extract(tar_bytes({{"locked", Entry::folder, "", 0555, 1400000000},
                                           {"locked/inner", Entry::folder, "", 0700, 1410000000},
                                           {"locked/inner/run", Entry::file, "r", 0750, 1420000000},
                                           {"locked/link", Entry::symlink, "inner/run", 0777, 1430000000},
                                           {"sticky", Entry::folder, "", 01777, 1440000000},
                                           {"twice", Entry::folder, "", 0700, 1450000000},
                                           {"twice", Entry::folder, "", 0750, 1460000000}}),
                                tmp / "out");
    ASSERT_TRUE(status) << error_text(status.error());
    const auto check = [&](const char* path, unsigned mode, std::int64_t mtime) {
        SCOPED_TRACE(path);
        const auto st = stat_of(tmp / "out" / path);
        // Mode 0 skips the mode check, which is used for the link.
        if (mode) {
            EXPECT_EQ(st.st_mode & 07777, mode);
        }
        EXPECT_EQ(st.st_mtim.tv_sec, mtime);
    };
    check("locked", 0555, 1400000000);
    check("locked/inner", 0700, 1410000000);
    check("locked/inner/run", 0750, 1420000000);
    // Through lstat, this is the link's own mtime, not that of inner/run.
    check("locked/link", 0, 1430000000);
    check("sticky", 01777, 1440000000);
    // The second entry for twice decides both the mode and the time.
    check("twice", 0750, 1460000000);
    // Owner rights on the 0555 folder are given back so that what lies inside it can be changed or
    // deleted afterwards.
    fs::permissions(tmp / "out/locked", fs::perms::owner_all);
}

}  // namespace
}  // namespace corvane
