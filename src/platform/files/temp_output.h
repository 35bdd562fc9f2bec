#pragma once
// Names and creates the output file of one encrypted batch file. The file lives in a folder
// only this user can enter, so no other account can read the ciphertext, plant a link where
// it will be written, or swap the file between its creation and its writing.
#include <filesystem>
#include <string>

#include "platform/os/file_handle.h"

namespace quor::platform {

// quorapp-<uid> in $TMPDIR (/tmp when unset or not absolute).
std::filesystem::path TmpPrivateFolderPath();

// `folder` open, once it is a private folder: created 0700 when missing, refused (an invalid
// handle) unless it is a real folder of ours and no link, and narrowed to 0700 when it is
// ours with wider bits.
UniqueFd OpenPrivateFolder(const std::filesystem::path& folder);

// The user's private folder for this session's files, open, with *path naming it:
// $XDG_RUNTIME_DIR when it is the user's own folder of mode 0700, else the private temporary
// folder (made as OpenPrivateFolder makes it). An invalid handle, with errno, when neither
// can be had.
UniqueFd OpenSessionFolder(std::filesystem::path* path);

// The narrow-text path of a new, empty, owner-only file: the private temporary folder, "/"
// and a random version-4 UUID in lower-case text, no extension. Empty on any failure.
// The private folder is $XDG_RUNTIME_DIR/quorapp, or quorapp-<uid> in $TMPDIR (/tmp when
// unset); it is created 0700 when missing and refused unless it is a real folder of ours.
std::string MakeTempOutputPath();

}  // namespace quor::platform
