#include "remote/remote.h"

#include "slots/process.h"

#include "white_space.h"

#include <kovra/build_settings.h>

#include <system_error>

namespace kovra {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view engine_name = "kovraremotedesktop";

Error not_remote_desktop() { return Error{"not the remote-desktop app"}; }

}  // namespace

RdPlaces built_in_rd_places() {
  return RdPlaces{std::string(settings::platform_origin) + std::string(settings::panel_path),
                  rd_engine_candidates(running_program(), fixed_engine_paths())};
}

bool rd_panel_guard(std::string_view panel_address) {
  return panel_address.find("/app/remote-desktop") != std::string_view::npos;
}

const std::vector<fs::path>& fixed_engine_paths() {
  static const std::vector<fs::path> paths = {fs::path("/opt/kovra-remote-desktop") / engine_name,
                                              fs::path("/usr/bin") / engine_name};
  return paths;
}

std::optional<fs::path> running_program() {
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return self;
}

std::vector<fs::path> rd_engine_candidates(const std::optional<fs::path>& program, const std::vector<fs::path>& fixed) {
  std::vector<fs::path> candidates;
  if (program && program->has_parent_path()) candidates.push_back(program->parent_path() / "engine" / engine_name);
  candidates.insert(candidates.end(), fixed.begin(), fixed.end());
  return candidates;
}

std::optional<fs::path> find_rd_engine(const std::vector<fs::path>& candidates) {
  for (const auto& candidate : candidates) {
    std::error_code error;
    if (fs::is_regular_file(candidate, error)) return candidate;
  }
  return std::nullopt;
}

std::optional<fs::path> find_rd_engine() {
  return find_rd_engine(rd_engine_candidates(running_program(), fixed_engine_paths()));
}

std::string engine_not_installed_error() { return "engine not installed"; }

bool rd_password_ok(std::string_view password) {
  if (password.size() > 128) return false;
  std::size_t characters = 0;
  for (unsigned char byte : password)
    if ((byte & 0xC0) != 0x80) ++characters;
  return characters >= 8 && password.find_first_of(std::string_view("\"'\0", 3)) == std::string_view::npos;
}

Result<Done> rd_start(const RdPlaces& places) {
  if (!rd_panel_guard(places.panel_address)) return not_remote_desktop();
  auto run = run_process({"systemctl", "--user", "start", "kovra-remote-desktop.service"}, Output::inherit);
  if (!run) return Error{run.error()};
  return Done{};
}

Result<Done> rd_set_password(const RdPlaces& places, std::string_view password) {
  if (!rd_panel_guard(places.panel_address)) return not_remote_desktop();
  if (!rd_password_ok(password)) return Error{"bad password"};
  auto engine = find_rd_engine(places.engine_candidates);
  if (!engine) return Error{engine_not_installed_error()};
  // The engine takes the password only as an argument; pkexec asks the user for consent itself.
  auto run = run_process({"pkexec", engine->native(), "--password", std::string(password)}, Output::inherit);
  if (!run) return Error{run.error()};
  return Done{};
}

Result<Done> rd_new_password(const RdPlaces& places) {
  if (!rd_panel_guard(places.panel_address)) return not_remote_desktop();
  auto engine = find_rd_engine(places.engine_candidates);
  if (!engine) return Error{engine_not_installed_error()};
  auto run = run_rd_engine(*engine, "--kovra-new-password");
  if (!run) return Error{run.error()};
  return Done{};
}

Result<nlohmann::json> rd_info(const RdPlaces& places) {
  if (!rd_panel_guard(places.panel_address)) return not_remote_desktop();
  auto engine = find_rd_engine(places.engine_candidates);
  if (!engine) return nlohmann::json{{"installed", false}};
  auto output = run_rd_engine(*engine, "--kovra-info");
  if (!output) return Error{output.error()};
  return rd_status_from_output(output.value());
}

nlohmann::json rd_status_from_output(std::string_view output) {
  std::string_view object = "{}";
  for (std::size_t start = 0; start <= output.size();) {
    std::size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = output.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Trimming both ends finds where the leading white space stops.
    std::string_view trimmed = signin::trim_white_space(line);
    if (!trimmed.empty() && trimmed.front() == '{') {
      object = line.substr(static_cast<std::size_t>(trimmed.data() - line.data()));
      break;
    }
    start = end + 1;
  }

  nlohmann::json status = nlohmann::json::parse(object, nullptr, /*allow_exceptions=*/false);
  if (!status.is_object()) status = nlohmann::json::object();
  status["installed"] = true;
  auto service = status.find("service");
  if (service == status.end() || !(service->is_boolean() && service->get<bool>())) status["id"] = nullptr;
  return status;
}

}  // namespace kovra
