#include "install/apply_file_ops.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>

#include "install/admin_script.h"
#include "support/file_descriptor.h"
#include "support/os_error.h"
#include "support/temporary_folder.h"
#include "support/unicode.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// Pass 1 reports only whether an operation worked: whatever went wrong, the administrator
// script gets another go at it.
bool try_copy(const FileOp::Copy& copy, CommandRunner& runner) {
    std::error_code ec;
    if (const auto parent = copy.to.parent_path(); !parent.empty()) {
        fs::create_directories(parent, ec);
        if (ec) return false;
    }
    if (fs::is_directory(copy.from, ec)) {
        const auto done = runner.run({.program = "/usr/bin/ditto", .args = {copy.from.native(), copy.to.native()}});
        return done && done->success();
    }
    fs::copy_file(copy.from, copy.to, fs::copy_options::overwrite_existing, ec);
    return !ec;
}

bool try_remove(const FileOp::Remove& remove) {
    std::error_code ec;
    // remove_all never follows a link, so a link to a folder goes, and its folder stays.
    if (fs::is_directory(remove.path, ec)) {
        fs::remove_all(remove.path, ec);
        return !ec;
    }
    const auto status = fs::symlink_status(remove.path, ec);
    if (status.type() == fs::file_type::not_found) return true;
    if (ec) return false;
    fs::remove(remove.path, ec);
    return !ec;
}

// Only a failure that administrator rights could mend counts: a folder that holds something,
// or is already gone, is simply not ours to remove.
bool try_remove_empty_folder(const FileOp::RemoveEmptyFolder& remove) {
    std::error_code ec;
    const auto status = fs::symlink_status(remove.path, ec);
    if (status.type() == fs::file_type::not_found) return true;
    if (ec) return false;
    if (status.type() != fs::file_type::directory) return true;
    fs::directory_iterator it(remove.path, ec);
    if (ec) return false;
    bool finder_only = false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return false;
        if (it->path().filename() != ".DS_Store") return true;
        finder_only = true;
    }
    if (finder_only && !fs::remove(remove.path / ".DS_Store", ec) && ec) return false;
    if (::rmdir(remove.path.c_str()) == 0) return true;
    // Something arrived since the listing: it stays, and so does its folder.
    return errno == ENOENT || errno == ENOTEMPTY || errno == EEXIST;
}

bool try_unprivileged(const FileOp& op, CommandRunner& runner) {
    if (const auto* copy = std::get_if<FileOp::Copy>(&op.op)) return try_copy(*copy, runner);
    if (const auto* remove = std::get_if<FileOp::Remove>(&op.op)) return try_remove(*remove);
    if (const auto* folder = std::get_if<FileOp::RemoveEmptyFolder>(&op.op)) return try_remove_empty_folder(*folder);
    return false;  // a Run never happens without administrator rights
}

[[nodiscard]] Status write_new_file(const fs::path& path, std::string_view contents) {
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file.valid()) return fail(os_error(errno));
    if (const int failed = write_all(file.get(), contents)) return fail(os_error(failed));
    if (const int failed = file.close()) return fail(os_error(failed));
    return {};
}

[[nodiscard]] Status run_admin_script(const std::vector<FileOp>& failed, CommandRunner& runner) {
    const std::string script = admin_script(failed);
    // The folder goes at the end of this block, on every way out, before the copies are tested.
    {
        // Only this user can enter the folder, so nobody can swap the script between its writing
        // and its run as root.
        auto folder = TemporaryFolder::create("corvane-admin-");
        if (!folder) return fail(std::move(folder.error()));
        const auto script_path = folder->path() / "corvane-install.sh";
        if (auto written = write_new_file(script_path, script); !written) return written;

        const auto ran = runner.run({.program = "/usr/bin/osascript",
                                     .args = {"-e", admin_applescript(to_valid_utf8(script_path.native()))},
                                     .capture_output = true});
        if (!ran) return fail(Error::caused_by("Couldn't ask for admin permission", ran.error()));
        if (!ran->success()) {
            const std::string err = to_valid_utf8(ran->err);
            if (err.find("-128") != std::string::npos)
                return fail("Install cancelled — the admin password prompt was closed");
            return fail("Admin install step failed: " + std::string(trim_white_space(err)));
        }
    }
    for (const auto& op : failed) {
        const auto* copy = std::get_if<FileOp::Copy>(&op.op);
        std::error_code ec;
        if (copy && !fs::exists(copy->to, ec)) return fail("Couldn't write " + to_valid_utf8(copy->to.native()));
    }
    return {};
}

}  // namespace

Status apply_file_ops(std::vector<FileOp> ops, CommandRunner& runner) {
    std::vector<FileOp> failed;
    for (auto& op : ops)
        if (!try_unprivileged(op, runner)) failed.push_back(std::move(op));
    if (failed.empty()) return {};
    return run_admin_script(failed, runner);
}

}  // namespace corvane
