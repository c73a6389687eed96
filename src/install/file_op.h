// One file operation of an install or a removal. Lists of them are carried out as one change by
// apply_file_ops (or FileChanges): first as the user and then, where that failed, with
// administrator rights. Paths are this computer's own: macOS system paths are already mapped
// through system_path.
//
// Every path an operation writes or removes lies strictly below its `within`, the install
// folder it belongs to, and is reached from there without passing a symbolic link: a link that
// a pack installed can never carry a later write or removal out of its folder. `within` itself
// may be a link (the user's own set-up).
#pragma once

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace corvane {

struct FileOp {
    // Makes `to` a copy of the file or folder `from`, creating the parent folders of `to`; what
    // stood at `to` (a file, a link, a folder) is replaced whole.
    struct Copy {
        std::filesystem::path from;
        std::filesystem::path to;
        std::filesystem::path within;
        friend bool operator==(const Copy&, const Copy&) = default;
    };
    // Deletes the file or folder `path` (a folder with all it holds; a link, not its target).
    struct Remove {
        std::filesystem::path path;
        std::filesystem::path within;
        friend bool operator==(const Remove&, const Remove&) = default;
    };
    // Deletes the folder `path` when it holds nothing but folders of the same kind and Finder's
    // ".DS_Store": a folder that holds anything else, a link, or no folder at all is left as it
    // is. A removal uses it for the folders it emptied, so that a detection path naming one of
    // them no longer finds the removed tool.
    struct RemoveEmptyFolder {
        std::filesystem::path path;
        std::filesystem::path within;
        friend bool operator==(const RemoveEmptyFolder&, const RemoveEmptyFolder&) = default;
    };
    // Runs `program` with `args`; only ever with administrator rights.
    struct Run {
        std::filesystem::path program;
        std::vector<std::string> args;
        friend bool operator==(const Run&, const Run&) = default;
    };

    std::variant<Copy, Remove, RemoveEmptyFolder, Run> op;

    FileOp(Copy copy) : op(std::move(copy)) {}
    FileOp(Remove remove) : op(std::move(remove)) {}
    FileOp(RemoveEmptyFolder remove) : op(std::move(remove)) {}
    FileOp(Run run) : op(std::move(run)) {}

    friend bool operator==(const FileOp&, const FileOp&) = default;
};

}  // namespace corvane
