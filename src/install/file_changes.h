// File operations carried out as one change that either happens whole or leaves the old files
// as they were: every new file and bundle is first put beside the one it replaces, on the same
// volume, and only when all of them are there are they moved into place. An update that fails
// on a full disk or at a refused password prompt therefore leaves the installed version
// working.
//
// The user's pass does what the user may: it puts copies beside their targets and moves what is
// to be removed aside under a hidden name. What it cannot do, and every Run, goes into one
// administrator script (one password prompt), which puts its copies beside their targets too,
// runs the programs, and only then passes the point of no return. If the script fails before
// that point, it takes its copies back and the user's pass takes back its own.
#pragma once

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "install/file_op.h"
#include "platform/process.h"
#include "support/error.h"

namespace corvane {

class FileChanges {
public:
    // `holding`: a folder of the caller's that lives until the commit, where the sources of
    // copies left for the administrator script are kept when their own place would vanish
    // before it (a disk image detached after its install); empty when nothing needs it.
    explicit FileChanges(CommandRunner& runner, std::filesystem::path holding = {});
    FileChanges(const FileChanges&) = delete;
    FileChanges& operator=(const FileChanges&) = delete;
    // Takes back whatever was put beside or moved aside and is not committed.
    ~FileChanges();

    CommandRunner& runner() const { return runner_; }

    // Adds `ops` in their order. A Remove of a path that a later Copy of the same list replaces
    // is folded into that copy. With `sources_vanish`, the sources of copies left for the
    // administrator script are first copied into the holding folder.
    // Fails when a Copy's target does not lie below its `within`, or its way there passes a
    // symbolic link ("Refusing to install <to>: <link> is a symbolic link"), or another copy of
    // the change is to stand on that way, or a source cannot be held; the change is then of no
    // further use and takes everything back when dropped.
    // A Remove whose path lies outside its `within` or behind a link is skipped (see skipped()).
    [[nodiscard]] Status stage(std::vector<FileOp> ops, bool sources_vanish = false);

    // Carries the change out: the administrator script when anything waits for it (its
    // failures are apply_file_ops's), then the user's copies are moved into place, and what was
    // replaced or removed is deleted, and the emptied folders are tidied. On failure whatever
    // can be taken back is, and left_mixed() tells whether some of the new is in place anyway.
    [[nodiscard]] Status commit();

    // Takes back now whatever was put beside or moved aside (as dropping the change would), for
    // callers that want it done on a blocking thread. The change is of no further use.
    void abandon() { take_back(); }

    // Runs `step` after a successful commit, in the order given: what needs the new files in
    // place (a folder's icon) and must not happen when they never arrive.
    void after_commit(std::function<void()> step) { after_commit_.push_back(std::move(step)); }

    // After a failed commit: whether the old version could not be kept whole (the script failed
    // past its point of no return, or the user's part could not follow the script's).
    bool left_mixed() const { return mixed_; }

    // The removals left alone because their path lies outside their `within` or is reached
    // only through a symbolic link, in order.
    const std::vector<std::filesystem::path>& skipped() const { return skipped_; }

private:
    struct Step;

    // Takes `target` for a copy of this change. Refused when an earlier copy of the change is
    // to stand at one of its folders, or below it: the one would go through the other (a link
    // one rule installs, a folder of another rule's files).
    [[nodiscard]] Status claim(const std::filesystem::path& target);
    [[nodiscard]] Status stage_copy(Step& step, bool sources_vanish);
    // Moves the path aside, or leaves it to the script; false when there is nothing to remove.
    bool stage_remove(Step& step);
    // A copy of `source` in the holding folder, under `name`.
    [[nodiscard]] Result<std::filesystem::path> hold(const std::filesystem::path& source, const std::string& name);
    [[nodiscard]] Status run_admin_script();
    [[nodiscard]] Status commit_users_copies();
    void finish();
    void take_back();

    CommandRunner& runner_;
    std::filesystem::path holding_;
    std::string token_;  // in every hidden name this change makes, so they cannot meet another's
    std::vector<Step> steps_;
    std::set<std::string> targets_;  // of the copies, by name
    std::vector<std::filesystem::path> made_folders_;
    std::vector<std::filesystem::path> skipped_;
    std::vector<std::function<void()>> after_commit_;
    bool committed_ = false;
    bool mixed_ = false;
};

}  // namespace corvane
