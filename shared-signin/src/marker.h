// The sign-out marker "signed-out-at" of the sign-in directory: when the shared sign-in was last
// ended anywhere on the machine, in ms since the epoch, as a decimal and a line feed.
#pragma once

#include <cstdint>
#include <filesystem>

namespace signin {

// The marker's value; 0 when it is missing, unreadable, no regular file, too long to be a
// marker, or the directory is not the user's own. Never blocks.
std::int64_t read_signed_out_at(const std::filesystem::path& dir);

// Moves the marker on to now, and always past its old value, by renaming a new file over it:
// readers see the old value or the new one, and whatever stood there (a pipe, a link) is
// replaced, never followed. Failures are ignored. Called with the device lock held.
void write_signed_out_at(const std::filesystem::path& dir);

}  // namespace signin
