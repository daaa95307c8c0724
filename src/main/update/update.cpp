#include "update/update.h"

#include "slots/os_text.h"
#include "slots/process.h"
#include "slots/upload.h"
#include "update/installer_signature.h"

#include <nlohmann/json.hpp>
#include <fcntl.h>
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

// How the installer starts, by the kind its file name tells. A program or AppImage runs from the
// open file that was verified; the opener gets the claimed file's private path.
struct Installer {
  std::vector<std::string> argv;
  bool from_file;
};

Installer installer_for(const ClaimedUpload& claimed) {
  const std::string& path = claimed.path;
  auto slash = path.rfind('/');
  std::string name = ascii_lower(lossy_utf8(slash == std::string::npos ? path : path.substr(slash + 1)));
  if (ends_with(name, ".exe") || ends_with(name, ".msi")) return {{path, "/S", "/UPDATE", "/R"}, true};
  if (ends_with(name, ".appimage")) {
    ::fchmod(claimed.file.get(), 0755);
    return {{path}, true};
  }
  return {{"xdg-open", path}, false};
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

  auto st = inspect_upload(upload);
  if (!st && st.error_code() < 0) return Error{st.error()};
  if (!st || st.value().st_size == 0 || static_cast<std::uint64_t>(st.value().st_size) != upload.received)
    return Error{"incomplete download"};
  if (upload.total != 0 && upload.total != upload.received) return Error{"size mismatch"};

  // From here on the upload is this install's alone: out of the slot, so a later begin makes a
  // new file, and in a folder of its own that no page command reaches, so what the installer or
  // the opener reads is what was verified.
  auto taken = slot.locked([&](DownloadSlot::Content& content) {
    if (content && content->path == upload.path && content->file == upload.file) content.reset();
  });
  if (!taken) return Error{std::string(kStatePoisoned)};
  auto claimed = claim_upload(upload);
  if (!claimed) return Error{claimed.error()};
  ClaimedUpload& installer_file = claimed.value();

  auto verified = verify_installer(installer_file.file.get(), publisher_key_hex);
  if (!verified) return Error{verified.error()};

  Installer installer = installer_for(installer_file);
  ChildSetup setup = output_setup(Output::discard);
  if (installer.from_file) setup.program_fd = installer_file.file.get();
  auto started = start_detached(installer.argv, setup);
  if (!started) return Error{"Failed to start installer: " + started.error()};
  return lossy_utf8(installer_file.path);
}

}  // namespace kovra
