// The per-user sign-in directory that the user's Kovra programs share. Every sharing program
// must name it alike. It may lie in a temporary folder that other users share, so it is used
// only through `open_signin_dir`.
#pragma once

#include <filesystem>
#include <string>
#include <variant>

#include "unique_fd.h"

namespace signin {

// KOVRA_SIGNIN_DIR when set and not empty; else the runtime directory (XDG_RUNTIME_DIR, else
// TMPDIR, else /tmp; an empty or relative value counts as unset) joined with "kovra-signin-" and
// a hash of HOME. Creates nothing.
std::filesystem::path signin_dir();

// Why the directory cannot be used: missing (and not to be made), or refused.
struct DirError {
  bool missing = false;
  std::string message;
};

// Opens `dir` as this user's own: a real directory, not a link, owned by this user, and not
// writable by group or others (one of ours that is gets tightened first). With `create`, a
// missing directory is made (mode 0700; missing parents 0777 before the umask, as every sharing
// program makes them). Every refusal is logged once for its path and reason.
std::variant<UniqueFd, DirError> open_signin_dir(const std::filesystem::path& dir, bool create);

}  // namespace signin
