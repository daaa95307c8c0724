// The app-store installer: installs an uploaded AppImage or Debian package, lists the installed
// AppImages and starts an installed platform program.
#pragma once

#include "slots/download_slot.h"
#include "slots/result.h"
#include "slots/upload.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace kovra {

// Takes the installer slot's upload out, leaving the slot empty, and answers it when it is
// complete: the file that begin created, of `received` bytes (not 0), matching any announced
// total. A complete upload is moved into a folder of its own (slots/upload.h, claim_upload), and
// the answer holds its new path; an incomplete one is deleted. Errors: "state poisoned",
// "no download in progress" (also for an upload that `who` may not use), "incomplete download",
// a refusal of a file that is not the upload.
Result<PendingDownload> take_complete_upload(InstallerSlot& slot, UploadOwner who = 0);

// Installs the upload at `path`: an AppImage (by suffix, or kind "appimage") is copied into
// HOME/Applications with mode 0755, replacing an earlier copy only once the new one is whole on
// disk; a Debian package goes to "pkexec apt-get install -y".
// Answers {"exit": code} and, for an AppImage, "path". Blocks; run it on the blocking pool.
Result<nlohmann::json> dravik_install_job(const std::string& path, std::string_view kind);

// The AppImages in HOME/Applications, in directory order: objects with "key", "location", "name"
// and "version". Never fails; what cannot be read is left out. Blocks.
nlohmann::json dravik_installed_job();

// Starts an installed platform program, not waiting for it: the path, without surrounding
// double quotes, must name "kovra" (or the Persian product name) both as given and once resolved
// to the file that would run, and that resolved file is what starts. Errors: "not a Kovra
// program" (also for a path holding a control character), "not installed", the system's text of a
// failed start.
Result<Done> dravik_launch(std::string_view path);

// The name of a listed AppImage: its file name without trailing ".AppImage" suffixes.
std::string installed_name(std::string_view file_name);

// The version shown for a listed AppImage: the first run of digits and dots in its file name
// that starts with a digit and holds a dot, without dots at its ends; or empty.
std::string installed_version(std::string_view file_name);

}  // namespace kovra
