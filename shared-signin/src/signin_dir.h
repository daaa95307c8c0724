// The per-user sign-in directory that the user's Kovra programs share, and its sign-out marker
// "signed-out-at". Every sharing program must name the directory and treat the marker alike.
#pragma once

#include <cstdint>
#include <filesystem>

namespace signin {

// KOVRA_SIGNIN_DIR when set and not empty; else the runtime directory (XDG_RUNTIME_DIR, else
// the temporary folder) joined with "kovra-signin-" and a hash of HOME. Creates nothing.
std::filesystem::path signin_dir();

// The time of the last sign-out anywhere, in ms; 0 when the marker is missing or unreadable.
std::int64_t read_signed_out_at(const std::filesystem::path& dir);

// Moves the marker on to now, and always past its old value. Failures are ignored. Called with
// the device lock held.
void write_signed_out_at(const std::filesystem::path& dir);

}  // namespace signin
