/*
 * Stages a list of file operations under install folders so that they can be committed together or
 * taken back. stage turns each op into a Step: a copy is written beside its target under a hidden
 * name, a removal is renamed aside, and whatever the user cannot do is marked for an administrator
 * script. commit runs that script first when any step needs it, then renames the user's copies
 * into place; finish then deletes leftovers, and the after_commit_ callbacks run. A failed commit,
 * or destruction without one, calls take_back, which undoes the user's steps in reverse and
 * removes the folders made for them. Every folder is reached with reach_folder, name by name,
 * without following links.
 */
#include "install/file_changes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <system_error>
#include <utility>

#include "install/admin_script.h"
#include "install/confined_path.h"
#include "support/file_descriptor.h"
#include "support/folder_at.h"
#include "support/os_error.h"
#include "support/temporary_folder.h"
#include "support/unicode.h"

namespace corvane {

namespace fs = std::filesystem;

// One staged op together with what staging learned about it; names holds at least one name,
// because names_below gives nothing for the install folder itself.
struct FileChanges::Step {
    FileOp op;
    fs::path within;                 // the op's install folder
    std::vector<std::string> names;  // from `within` down to the op's path
    // Set for steps that are not copies, removals or tidies (such as Run), and for any copy or
    // removal the user could not perform.
    bool by_admin = false;           // left for the administrator script
    std::string beside;    // a copy: the new version's hidden name; a removal: the old one's
    std::string replaced;  // a copy, once in place: the hidden name of what it replaced
    fs::path source;       // a copy left to the script: what it copies
    // Set once commit_users_copies has renamed the copy to its name; take_back then removes that
    // name and restores `replaced`.
    bool in_place = false;

    template <class Op>
    const Op* as() const { return std::get_if<Op>(&op.op); }
    // Every name but the last, that is, the folders leading to the op's parent.
    std::span<const std::string> folder_names() const { return {names.data(), names.size() - 1}; }
    const std::string& name() const { return names.back(); }
    // The parent folder built by name alone, with no check against links; used for messages, for
    // ditto's target and for the discards handed to the script.
    fs::path folder() const {
        fs::path folder = within;
        for (const auto& name : folder_names()) folder /= name;
        return folder;
    }
    // Opens the op's parent folder without following links; with `make`, missing folders are
    // created and listed in `made`.
    ReachedFolder reach(bool make = false, std::vector<fs::path>* made = nullptr) const {
        return reach_folder(within, folder_names(), make, made);
    }
};

namespace {

// Eight hex digits from one random_device draw. They prefix every hidden name made by this
// instance, so that hidden names from separate changes are unlikely to clash.
std::string random_token() {
    std::random_device device;
    char text[9];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(device()));
    return text;
}

// A path of a Remove that a later Copy of the same list replaces anyway.
bool replaced_later(const std::vector<FileOp>& ops, std::size_t index) {
    const auto* remove = std::get_if<FileOp::Remove>(&ops[index].op);
    if (!remove) return false;
    // The paths are compared after lexical normalisation: a Remove of "a/./b" followed by a Copy
    // to "a/b" drops the removal.
    const fs::path path = remove->path.lexically_normal();
    return std::any_of(ops.begin() + static_cast<std::ptrdiff_t>(index) + 1, ops.end(), [&](const FileOp& later) {
        const auto* copy = std::get_if<FileOp::Copy>(&later.op);
        return copy && copy->to.lexically_normal() == path;
    });
}

// Copies the file `from` (a link to a file counts) to the new name `to` in the open folder, with
// its permission bits. Returns 0 or the errno that stopped it; a partial file is removed.
int copy_file_to(const fs::path& from, int folder, const std::string& to) {
    // open follows links, so a link to a regular file copies that file.
    FileDescriptor source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!source.valid()) return errno;
    struct stat info {};
    if (::fstat(source.get(), &info) != 0) return errno;
    // Folders, devices and other non-regular files are refused with EINVAL.
    if (!S_ISREG(info.st_mode)) return EINVAL;
    // O_EXCL and O_NOFOLLOW make an existing name, even a link, fail rather than be written
    // through. Mode 0600 holds until fchmod applies the source's bits.
    FileDescriptor target(::openat(folder, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!target.valid()) return errno;
    int error = 0;
    for (;;) {
        // Null offsets advance both files' own offsets, up to 1 GiB per call; a return of 0 is the
        // source's end.
        const ssize_t copied = ::copy_file_range(source.get(), nullptr, target.get(), nullptr, 1 << 30, 0);
        if (copied > 0) continue;
        if (copied == 0) break;
        if (errno == EINTR) continue;
        // Some file systems cannot copy in the kernel: then by hand.
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
            error = errno;
            break;
        }
        // The kernel copy may already have moved the offsets, so this loop goes on from where it
        // stopped.
        char buffer[1 << 16];
        for (;;) {
            const ssize_t got = ::read(source.get(), buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                if (got < 0) error = errno;
                break;
            }
            if ((error = write_all(target.get(), {buffer, static_cast<std::size_t>(got)})) != 0) break;
        }
        break;
    }
    // The bits, setuid and sticky included, are applied only after the content is written, and
    // only when nothing failed.
    if (!error && ::fchmod(target.get(), info.st_mode & 07777) != 0) error = errno;
    // A failed close counts only when nothing failed before it.
    if (const int closed = target.close(); !error) error = closed;
    if (error) ::unlinkat(folder, to.c_str(), 0);
    return error;
}

bool is_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// A folder below its parent that holds nothing but folders of its kind and ".DS_Store" goes,
// deepest first. Answers whether the folder is gone.
bool tidy_at(int parent, const std::string& name) {
    // Without the name list or an opened folder, the folder is treated as still there.
    const auto names = names_in(parent, name);
    auto folder = open_subfolder(parent, name, false);
    if (!names || !folder) return false;
    bool only_finder = true;
    for (const std::string& child : *names) {
        if (child == ".DS_Store") continue;
        // A child folder counts as empty only when the recursive call removed it. For example,
        // with a/b holding only ".DS_Store", b goes, and then a holds only ".DS_Store" and goes
        // too.
        if (kind_at(folder->get(), child) == S_IFDIR && tidy_at(folder->get(), child)) continue;
        only_finder = false;
    }
    if (!only_finder) return false;
    ::unlinkat(folder->get(), ".DS_Store", 0);
    // Removing ".DS_Store" may fail unnoticed; this rmdir alone decides the answer.
    return ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0;
}

}  // namespace

FileChanges::FileChanges(CommandRunner& runner, fs::path holding)
    : runner_(runner), holding_(std::move(holding)), token_(random_token()) {}

// Everything staged is undone unless commit succeeded.
FileChanges::~FileChanges() {
    if (!committed_) take_back();
}

Status FileChanges::stage(std::vector<FileOp> ops, bool sources_vanish) {
    for (std::size_t i = 0; i < ops.size(); ++i) {
        // A removal that a later copy replaces is neither staged nor reported.
        if (replaced_later(ops, i)) continue;
        Step step{.op = std::move(ops[i])};
        // Step numbers come from steps_.size(), so hidden names stay distinct across several stage
        // calls on one instance.
        const std::string index = token_ + "-" + std::to_string(steps_.size());
        if (const auto* copy = step.as<FileOp::Copy>()) {
            auto names = names_below(copy->within, copy->to);
            // A copy outside its install folder fails the whole call. Steps already staged stay,
            // and are taken back by the destructor or by a failed commit.
            if (!names)
                return fail("Refusing to install " + to_valid_utf8(copy->to.native()) + ": it lies outside " +
                            to_valid_utf8(copy->within.native()));
            if (auto claimed = claim(copy->to.lexically_normal()); !claimed) return claimed;
            step.within = copy->within;
            step.names = std::move(*names);
            step.beside = ".corvane-new-" + index;
            if (auto staged = stage_copy(step, sources_vanish); !staged) return staged;
        } else if (const auto* remove = step.as<FileOp::Remove>()) {
            auto names = names_below(remove->within, remove->path);
            if (!names) {
                // A removal outside its folder is not done; it is only listed in skipped_.
                skipped_.push_back(remove->path);
                continue;
            }
            step.within = remove->within;
            step.names = std::move(*names);
            step.beside = ".corvane-old-" + index;
            // false means nothing is there to remove, or a link is on the way; the step is
            // dropped.
            if (!stage_remove(step)) continue;
        } else if (const auto* tidy = step.as<FileOp::RemoveEmptyFolder>()) {
            auto names = names_below(tidy->within, tidy->path);
            if (!names) continue;
            step.within = tidy->within;
            step.names = std::move(*names);
        } else {
            step.by_admin = true;
        }
        steps_.push_back(std::move(step));
    }
    return {};
}

// targets_ is sorted, and lower_bound depends on that. The same path claimed twice passes, because
// neither check matches it.
Status FileChanges::claim(const fs::path& target) {
    // Sorted paths put a folder's contents right after it, so one neighbour tells either way.
    const std::string path = target.native();
    const auto refuse = [&](const std::string& why) {
        return fail("Refusing to install " + to_valid_utf8(path) + ": the same install puts " + why);
    };
    // Walks every ancestor up to the root. Claiming "/A/b/c" after "/A/b" finds "/A/b" and
    // refuses.
    for (fs::path folder = target.parent_path(); folder.has_relative_path(); folder = folder.parent_path())
        if (targets_.contains(folder.native())) return refuse("a file or link at " + to_valid_utf8(folder.native()));
    // With {"/A/b/c"} claimed, claiming "/A/b" gets lower_bound("/A/b/") == "/A/b/c", which begins
    // with "/A/b/", and so is refused.
    if (const auto next = targets_.lower_bound(path + "/"); next != targets_.end() && next->starts_with(path + "/"))
        return refuse("files inside it");
    targets_.insert(path);
    return {};
}

Status FileChanges::stage_copy(Step& step, bool sources_vanish) {
    const auto& copy = *step.as<FileOp::Copy>();
    // Missing folders are made here, and each one is recorded so that take_back can remove it.
    auto reached = step.reach(true, &made_folders_);
    if (reached.reach == Reach::link)
        return fail("Refusing to install " + to_valid_utf8(copy.to.native()) + ": " +
                    to_valid_utf8(reached.stopped_at.native()) + " is a symbolic link");
    if (reached.reach == Reach::reached) {
        // A folder is copied whole by ditto under the hidden name; a failed copy is removed before
        // the script takes over.
        if (is_folder(copy.from)) {
            const auto done = runner_.run(
                {.program = "/usr/bin/ditto", .args = {copy.from.native(), (step.folder() / step.beside).native()}});
            if (done && done->success()) return {};
            (void)remove_at(reached.folder.get(), step.beside);
        } else if (copy_file_to(copy.from, reached.folder.get(), step.beside) == 0) {
            return {};
        }
    }
    // Whatever went wrong, the administrator script gets another go at it.
    step.by_admin = true;
    step.source = copy.from;
    // When the caller says sources may vanish, the source is first copied into holding_ under the
    // step's hidden name; the script then copies that instead.
    if (sources_vanish && !holding_.empty()) {
        auto held = hold(copy.from, step.beside);
        if (!held) return fail(std::move(held.error()));
        step.source = std::move(*held);
    }
    return {};
}

// Folders are copied with ditto, files with copy_file_to into the opened holding folder.
// copy_file_to's O_EXCL makes a held file whose name is already taken fail.
Result<fs::path> FileChanges::hold(const fs::path& source, const std::string& name) {
    const fs::path held = holding_ / name;
    std::error_code ec;
    fs::create_directories(holding_, ec);
    if (ec) return fail(os_error(ec));
    if (is_folder(source)) {
        const auto done = runner_.run({.program = "/usr/bin/ditto", .args = {source.native(), held.native()}});
        if (!done) return fail(std::move(done.error()));
        if (!done->success()) return fail("Couldn't keep " + to_valid_utf8(source.native()) + " for the install");
        return held;
    }
    FileDescriptor folder(::open(holding_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) return fail(os_error(errno));
    if (const int error = copy_file_to(source, folder.get(), name); error) return fail(os_error(error));
    return held;
}

// Answers whether the step is kept.
bool FileChanges::stage_remove(Step& step) {
    auto reached = step.reach();
    if (reached.reach == Reach::missing) return false;
    if (reached.reach == Reach::link) {
        skipped_.push_back(step.as<FileOp::Remove>()->path);
        return false;
    }
    if (reached.reach == Reach::reached) {
        const int folder = reached.folder.get();
        struct stat info {};
        // Only ENOENT means nothing is there; any other stat failure still tries the rename.
        if (::fstatat(folder, step.name().c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) return false;
        // Moved aside, not deleted: until the change is committed it can still come back.
        if (::renameat(folder, step.name().c_str(), folder, step.beside.c_str()) == 0) return true;
    }
    // The script deletes the file itself, so there is no hidden name to restore or delete.
    step.by_admin = true;
    step.beside.clear();
    return true;
}

Status FileChanges::commit() {
    // The script goes first. A refusal or a failure then undoes the user's staged copies and
    // removals before any of them reaches its target.
    const bool admin = std::ranges::any_of(steps_, &Step::by_admin);
    if (admin) {
        if (auto ran = run_admin_script(); !ran) {
            take_back();
            return ran;
        }
    }
    if (auto moved = commit_users_copies(); !moved) {
        // take_back skips steps done by the script, so a user rename that fails after the script
        // has run leaves a mixed state.
        mixed_ = mixed_ || admin;
        take_back();
        return moved;
    }
    // Set before finish, so the destructor no longer takes anything back.
    committed_ = true;
    finish();
    for (const auto& step : after_commit_) step();
    return {};
}

// Turns the steps into the script's work. A removal the user already moved aside becomes a discard
// of its hidden file, and Run ops keep their order among themselves.
Status FileChanges::run_admin_script() {
    AdminWork work;
    for (const Step& step : steps_) {
        if (const auto* copy = step.as<FileOp::Copy>(); copy && step.by_admin)
            work.copies.push_back({.from = step.source, .to = copy->to, .within = copy->within, .beside = step.beside});
        else if (const auto* run = step.as<FileOp::Run>())
            work.runs.push_back(*run);
        else if (const auto* remove = step.as<FileOp::Remove>(); remove && step.by_admin)
            work.removals.push_back(*remove);
        else if (remove)
            work.discards.push_back(step.folder() / step.beside);
        else if (const auto* tidy = step.as<FileOp::RemoveEmptyFolder>())
            work.tidies.push_back(*tidy);
    }

    // The script's folder goes at the end of this block, on every way out, before the copies
    // are tested.
    {
        // Only this user can enter the folder, so nobody can swap the script between its writing
        // and its run as root.
        auto folder = TemporaryFolder::create("corvane-admin-");
        if (!folder) return fail(std::move(folder.error()));
        // An empty marker file beside the script; after a failed run, its absence marks the state
        // as mixed.
        work.marker = folder->path() / "uncommitted";
        const auto script_path = folder->path() / "corvane-install.sh";
        const std::pair<fs::path, std::string> files[] = {{work.marker, ""}, {script_path, admin_script(work)}};
        for (const auto& [path, contents] : files) {
            // The folder is new, and O_EXCL with O_NOFOLLOW refuses any name already present.
            FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
            if (!file.valid()) return fail(os_error(errno));
            if (const int failed = write_all(file.get(), contents)) return fail(os_error(failed));
            if (const int failed = file.close()) return fail(os_error(failed));
        }

        const auto ran = runner_.run({.program = "/usr/bin/osascript",
                                      .args = {"-e", admin_applescript(to_valid_utf8(script_path.native()))},
                                      .capture_output = true});
        if (!ran) return fail(Error::caused_by("Couldn't ask for admin permission", ran.error()));
        if (!ran->success()) {
            std::error_code ec;
            mixed_ = !fs::exists(fs::symlink_status(work.marker, ec));
            const std::string err = to_valid_utf8(ran->err);
            // Standard error containing "-128" gets the cancellation message; any other failure
            // gets the script's trimmed error text.
            if (err.find("-128") != std::string::npos)
                return fail("Install cancelled — the admin password prompt was closed");
            return fail("Admin install step failed: " + std::string(trim_white_space(err)));
        }
    }
    // A script that reported success is still checked: each of its copies must exist at its
    // target.
    for (const Step& step : steps_) {
        const auto* copy = step.as<FileOp::Copy>();
        std::error_code ec;
        if (copy && step.by_admin && !fs::exists(copy->to, ec)) {
            mixed_ = true;
            return fail("Couldn't write " + to_valid_utf8(copy->to.native()));
        }
    }
    return {};
}

Status FileChanges::commit_users_copies() {
    for (std::size_t i = 0; i < steps_.size(); ++i) {
        Step& step = steps_[i];
        if (!step.as<FileOp::Copy>() || step.by_admin) continue;
        // Reached again without making anything: a parent that has gone, or has become a link
        // since staging, fails the commit.
        auto reached = step.reach();
        if (reached.reach != Reach::reached)
            return fail("Couldn't install " + to_valid_utf8((step.folder() / step.name()).native()) +
                        ": its folder changed");
        const int folder = reached.folder.get();
        // Whatever is already at the target, of any kind, is renamed aside under this step's
        // old-name pattern and kept in `replaced` for finish or take_back.
        if (kind_at(folder, step.name())) {
            std::string replaced = ".corvane-old-" + token_ + "-" + std::to_string(i);
            if (::renameat(folder, step.name().c_str(), folder, replaced.c_str()) != 0) return fail(os_error(errno));
            step.replaced = std::move(replaced);
        }
        // When this rename fails, take_back later restores `replaced`, because in_place is still
        // false.
        if (::renameat(folder, step.beside.c_str(), folder, step.name().c_str()) != 0) return fail(os_error(errno));
        step.in_place = true;
    }
    return {};
}

// Deletes the replaced versions. When no script ran, it also deletes the removals moved aside and
// tidies the empty folders; with a script, those were its discards and tidies. Failures here are
// ignored.
void FileChanges::finish() {
    const bool admin = std::ranges::any_of(steps_, &Step::by_admin);
    for (const Step& step : steps_) {
        if (step.by_admin) continue;
        std::string_view leftover;
        if (step.as<FileOp::Copy>()) leftover = step.replaced;
        // The script, when there was one, deleted these before it tidied.
        else if (step.as<FileOp::Remove>() && !admin) leftover = step.beside;
        if (!leftover.empty()) {
            auto reached = step.reach();
            if (reached.reach == Reach::reached) (void)remove_at(reached.folder.get(), std::string(leftover));
        } else if (step.as<FileOp::RemoveEmptyFolder>() && !admin) {
            auto reached = step.reach();
            if (reached.reach == Reach::reached) (void)tidy_at(reached.folder.get(), step.name());
        }
    }
}

void FileChanges::take_back() {
    // Undone in reverse, so that later steps come off before earlier ones.
    for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) {
        if (step->by_admin || !(step->as<FileOp::Copy>() || step->as<FileOp::Remove>())) continue;
        auto reached = step->reach();
        // A parent that can no longer be reached is left as it is.
        if (reached.reach != Reach::reached) continue;
        const int folder = reached.folder.get();
        const char* name = step->name().c_str();
        if (step->as<FileOp::Remove>()) {
            ::renameat(folder, step->beside.c_str(), folder, name);
        } else if (step->in_place) {
            (void)remove_at(folder, step->name());
            // The new file is removed, and what it replaced gets its name back.
            if (!step->replaced.empty()) ::renameat(folder, step->replaced.c_str(), folder, name);
        } else {
            (void)remove_at(folder, step->beside);
        }
    }
    // Folders made for the new files go again, innermost first, when nothing else came into them.
    for (auto made = made_folders_.rbegin(); made != made_folders_.rend(); ++made) ::rmdir(made->c_str());
    // Cleared, so that a second call, such as the destructor's after a failed commit, does
    // nothing.
    steps_.clear();
    made_folders_.clear();
}

}  // namespace corvane
