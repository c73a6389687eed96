/*
 * Stages every operation in one FileChanges, and commits only when staging succeeded; otherwise it
 * returns the staging failure.
 */
#include "install/apply_file_ops.h"

#include "install/file_changes.h"

namespace corvane {

Status apply_file_ops(std::vector<FileOp> ops, CommandRunner& runner) {
    FileChanges changes(runner);
    if (auto staged = changes.stage(std::move(ops)); !staged) return staged;
    return changes.commit();
}

}  // namespace corvane
