// A normal user's rights for a test that runs as root, as the launcher has them on a Mac: root's
// folders refuse the user's pass of a file change, and the osascript stand-in gives root's
// rights back for the administrator script (it does so for a process whose real user is root).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <initializer_list>
#include <stdexcept>

namespace corvane::kit {

// The user the tests act as; "nobody" on Debian.
inline constexpr uid_t kNormalUser = 65534;
inline constexpr gid_t kNormalGroup = 65534;

// Whether this process may take a normal user's rights and give them back: only root can.
inline bool can_act_as_normal_user() { return ::geteuid() == 0; }

// Hands each folder (and everything below it) to the normal user.
inline void give_to_normal_user(std::initializer_list<std::filesystem::path> folders) {
    for (const auto& folder : folders) {
        if (::lchown(folder.c_str(), kNormalUser, kNormalGroup) != 0) throw std::runtime_error("lchown " + folder.native());
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
            if (::lchown(entry.path().c_str(), kNormalUser, kNormalGroup) != 0)
                throw std::runtime_error("lchown " + entry.path().native());
    }
}

// While it lives, this process (all its threads) acts with the normal user's effective ids;
// its real user stays root, which is what lets the stand-in prompt give root back to a child.
class AsNormalUser {
public:
    AsNormalUser() {
        if (::setegid(kNormalGroup) != 0 || ::seteuid(kNormalUser) != 0)
            throw std::runtime_error("cannot take a normal user's rights");
    }
    AsNormalUser(const AsNormalUser&) = delete;
    AsNormalUser& operator=(const AsNormalUser&) = delete;
    ~AsNormalUser() {
        if (::seteuid(0) != 0 || ::setegid(0) != 0) std::terminate();
    }
};

}  // namespace corvane::kit
