// Carrying out file operations, with the administrator fallback.
#pragma once

#include <vector>

#include "install/file_op.h"
#include "platform/process.h"
#include "support/error.h"

namespace corvane {

// Carries out `ops` as one change (FileChanges): in order as the current user (folders are
// copied with "/usr/bin/ditto", files with a plain copy; a Run never happens here), each copy
// first beside its target; every operation that failed, and every Run, is then repeated in one
// shell script run through "/usr/bin/osascript" with administrator rights after one password
// prompt; only then does anything take the old files' places. Blocks until all is done,
// password dialog included, so callers run it on a blocking worker thread.
//
// No failure: no prompt, no temporary folder. The script lives in a new private folder in the
// system's temporary folder, removed however the call ends. Failures: the refusals of
// FileChanges::stage; the system's error when that folder or the script cannot be written;
// "Couldn't ask for admin permission" (cause: why osascript could not start); "Install
// cancelled — the admin password prompt was closed"; "Admin install step failed: <osascript's
// error output>"; "Couldn't write <path>" when a copied target is missing after the script.
// A failure before the script's point of no return leaves every file as it was.
[[nodiscard]] Status apply_file_ops(std::vector<FileOp> ops, CommandRunner& runner);

}  // namespace corvane
