#pragma once
// Files the component acts on without asking anyone: the registry, the modules it loads and
// the approved origins. One is opened only when nobody but its owner (the user, or root) can
// have changed it, and it is then read or loaded through the descriptor that was checked, so
// that a rename in between cannot slip another file in. Nothing here blocks: a FIFO or a
// device is refused without being read.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/os/file_handle.h"

namespace quor::platform {

// Whose files may be trusted: the user's or root's, or, for what serves every user of the
// machine (its registry and the modules it names), root's alone.
enum class Owners { UserOrRoot, RootOnly };

// Why a file or folder of this status cannot be trusted, as a phrase ("it belongs to another
// user (uid 65534)", "it may be written by its group", ...); empty when it can. Trusted: owned
// as `owners` says, and writable by neither its group nor others. A folder with the sticky bit
// (/tmp) may be writable by its group and others: they cannot replace or remove what it holds
// of ours.
std::string UntrustedBecause(const struct stat& status, Owners owners = Owners::UserOrRoot);

// Opens the folder, not through a link, when it can be trusted; an invalid handle otherwise,
// with the reason in *reason (which stays empty when the folder does not exist).
UniqueFd OpenTrustedFolder(const std::filesystem::path& folder, std::string* reason,
                           Owners owners = Owners::UserOrRoot);

// Opens `name` in the open folder read-only, not through a link, when it is a regular file
// that can be trusted; its status in *status. An invalid handle otherwise, with the reason in
// *reason (which stays empty when there is no such file).
UniqueFd OpenTrustedFileAt(int folder, const std::string& name, struct stat* status, std::string* reason,
                           Owners owners = Owners::UserOrRoot);

enum class Links {
  Refused,   // neither the file nor its folder may be a link; the folder is checked
  Followed,  // the path may lead through links (a module installed as a link to its
             // versioned file); every folder on the way to the file, as named and where it
             // really is, is checked
};
// Opens the file at the absolute `path` as above; the reason in *reason, empty when it is missing.
UniqueFd OpenTrustedFile(const std::filesystem::path& path, Links links, struct stat* status, std::string* reason,
                         Owners owners = Owners::UserOrRoot);

}  // namespace quor::platform
