// Remote-desktop engine control. The engine is a separately installed program,
// "kovraremotedesktop"; the shell starts its user unit, asks it for its status and has it set or
// make a password. Only a build for the remote-desktop panel does any of it.
//
// Everything here blocks until its child process ends; the page commands run it in their task.
#pragma once

#include "slots/result.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kovra {

// What the commands look at: the built-in panel address and the engine's candidate paths in
// search order. The page commands take built_in_rd_places() anew on every call.
struct RdPlaces {
  std::string panel_address;
  std::vector<std::filesystem::path> engine_candidates;
};

RdPlaces built_in_rd_places();

// True when `panel_address` is the remote-desktop panel's.
bool rd_panel_guard(std::string_view panel_address);

// "/opt/kovra-remote-desktop/kovraremotedesktop", "/usr/bin/kovraremotedesktop".
const std::vector<std::filesystem::path>& fixed_engine_paths();

// The running program's own path (/proc/self/exe), when it can be read.
std::optional<std::filesystem::path> running_program();

// "engine/kovraremotedesktop" beside `program` (when it has a parent folder), then `fixed`.
std::vector<std::filesystem::path> rd_engine_candidates(const std::optional<std::filesystem::path>& program,
                                                        const std::vector<std::filesystem::path>& fixed);

// The first candidate that is a regular file, following symbolic links.
std::optional<std::filesystem::path> find_rd_engine(const std::vector<std::filesystem::path>& candidates);
std::optional<std::filesystem::path> find_rd_engine();

// Runs the engine with `flag` alone, APPDIR set to the engine's folder, standard input from the
// null device. Answers its standard output, made valid UTF-8 and trimmed of white space, whatever
// its exit status; or the system's error text when it cannot be started, read or waited for.
Result<std::string> run_rd_engine(const std::filesystem::path& engine, std::string_view flag);

std::string engine_not_installed_error();

// At least 8 characters, at most 128 bytes, no quote of either kind, no NUL (which an argument
// list cannot carry).
bool rd_password_ok(std::string_view password);

// The bodies of the four page commands. Errors: "not the remote-desktop app", "bad password",
// "engine not installed", the system's error text. Exit statuses of the children never count.
Result<Done> rd_start(const RdPlaces& places);
Result<Done> rd_set_password(const RdPlaces& places, std::string_view password);
Result<Done> rd_new_password(const RdPlaces& places);
// The engine's status object with "installed" true and "id" null unless "service" is true; or
// {"installed": false} without an engine.
Result<nlohmann::json> rd_info(const RdPlaces& places);

// The status object from the engine's "--kovra-info" output: its first line that starts with
// "{" after white space; anything unreadable counts as {}.
nlohmann::json rd_status_from_output(std::string_view output);

}  // namespace kovra
