#include "update/update.h"

#include "slots/os_text.h"
#include "slots/process.h"
#include "slots/upload.h"
#include "update/installer_signature.h"

#include <nlohmann/json.hpp>
#include <sys/stat.h>

namespace kovra {

namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string ascii_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The installer's command line, by the kind its file name tells.
std::vector<std::string> installer_command(const std::string& path) {
  auto slash = path.rfind('/');
  std::string name = ascii_lower(lossy_utf8(slash == std::string::npos ? path : path.substr(slash + 1)));
  if (ends_with(name, ".exe") || ends_with(name, ".msi")) return {path, "/S", "/UPDATE", "/R"};
  if (ends_with(name, ".appimage")) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) ::chmod(path.c_str(), 0755);
    return {path};
  }
  return {"xdg-open", path};
}

}  // namespace

nlohmann::ordered_json update_progress_value(const UpdateProgress& progress) {
  nlohmann::ordered_json payload;
  payload["received"] = progress.received;
  payload["total"] = progress.total;
  payload["percent"] = progress.percent;
  return payload;
}

Result<std::uint64_t> append_update_chunk(UpdateSlot& slot, std::string_view data,
                                          const std::function<void(const UpdateProgress&)>& progress) {
  auto after = append_chunk(slot, data);
  if (!after) return Error{after.error()};
  const auto& upload = after.value();
  progress({upload.received, upload.total, upload_percent(upload.received, upload.total)});
  return upload.received;
}

Result<std::string> start_update_installer(UpdateSlot& slot, std::string_view publisher_key_hex) {
  auto copied = slot.locked([](DownloadSlot::Content& content) { return content; });
  if (!copied) return Error{std::string(kStatePoisoned)};
  if (!*copied) return Error{"no download in progress"};
  const PendingDownload upload = **copied;

  struct stat st;
  if (::stat(upload.path.c_str(), &st) != 0 || st.st_size == 0 ||
      static_cast<std::uint64_t>(st.st_size) != upload.received)
    return Error{"incomplete download"};
  if (upload.total != 0 && upload.total != upload.received) return Error{"size mismatch"};

  auto verified = verify_installer(upload.path, publisher_key_hex);
  if (!verified) return Error{verified.error()};

  auto started = start_detached(installer_command(upload.path), Output::discard);
  if (!started) return Error{"Failed to start installer: " + started.error()};
  return lossy_utf8(upload.path);
}

}  // namespace kovra
