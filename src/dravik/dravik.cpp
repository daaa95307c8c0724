#include "dravik/dravik.h"

#include "slots/fd.h"
#include "slots/folders.h"
#include "slots/os_text.h"
#include "slots/process.h"

#include <kovra/build_settings.h>

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unistd.h>

namespace kovra {

namespace {

namespace fs = std::filesystem;

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool valid_utf8(std::string_view text) { return lossy_utf8(text) == text; }

// HOME/Applications, or nothing when HOME is unset or not UTF-8.
std::optional<fs::path> applications_folder() {
  const char* home = std::getenv("HOME");
  if (!home || !valid_utf8(home)) return std::nullopt;
  return fs::path(home) / "Applications";
}

Error os_error(int error_number = errno) { return Error{os_error_text(error_number)}; }

// Copies the whole content and the permission bits; the destination is created or truncated.
std::optional<Error> copy_upload(const fs::path& from, const fs::path& to) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return os_error();
  struct stat st;
  if (::fstat(in.get(), &st) != 0) return os_error();
  if (!S_ISREG(st.st_mode))
    return Error{"the source path is neither a regular file nor a symlink to a regular file"};
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777));
  if (out.get() < 0) return os_error();
  if (::fchmod(out.get(), st.st_mode & 07777) != 0) return os_error();
  for (bool kernel_copy = true;;) {
    ssize_t n = kernel_copy ? ::copy_file_range(in.get(), nullptr, out.get(), nullptr, 1 << 30, 0)
                            : ::sendfile(out.get(), in.get(), nullptr, 1 << 30);
    if (n == 0) return std::nullopt;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    // Some file systems and kernels refuse copy_file_range between them.
    if (kernel_copy && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
      kernel_copy = false;
      continue;
    }
    return os_error();
  }
}

Result<nlohmann::json> install_appimage(const std::string& path) {
  auto folder = applications_folder();
  if (!folder) return Error{"no home"};
  if (int failed = make_folders(*folder)) return os_error(failed);
  fs::path name = fs::path(path).filename();
  if (name.empty() || name == "." || name == "..") return Error{"bad name"};
  fs::path destination = *folder / name;
  if (auto failed = copy_upload(path, destination)) return *failed;
  ::unlink(path.c_str());
  struct stat st;
  if (::stat(destination.c_str(), &st) != 0 || ::chmod(destination.c_str(), 0755) != 0) return os_error();
  return nlohmann::json{{"exit", 0}, {"path", lossy_utf8(destination.native())}};
}

Result<nlohmann::json> install_debian(const std::string& path) {
  auto code = run_process({"pkexec", "apt-get", "install", "-y", path}, Output::inherit);
  if (!code) return Error{code.error()};
  ::unlink(path.c_str());
  return nlohmann::json{{"exit", code.value()}};
}

std::string unicode_lower(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

}  // namespace

Result<PendingDownload> take_complete_upload(InstallerSlot& slot) {
  auto taken = slot.locked([](DownloadSlot::Content& content) { return std::exchange(content, std::nullopt); });
  if (!taken) return Error{std::string(kStatePoisoned)};
  if (!*taken) return Error{"no download in progress"};
  PendingDownload upload = **taken;
  struct stat st;
  bool complete = ::stat(upload.path.c_str(), &st) == 0 && st.st_size != 0 &&
                  static_cast<std::uint64_t>(st.st_size) == upload.received &&
                  (upload.total == 0 || upload.total == upload.received);
  if (!complete) {
    ::unlink(upload.path.c_str());
    return Error{"incomplete download"};
  }
  return upload;
}

Result<nlohmann::json> dravik_install_job(const std::string& path, std::string_view kind) {
  std::string lower = ascii_lower(path);
  if (ends_with(lower, ".appimage") || ascii_lower(kind) == "appimage") return install_appimage(path);
  if (ends_with(lower, ".deb")) return install_debian(path);
  return Error{"unknown package kind"};
}

std::string installed_name(std::string_view file_name) {
  constexpr std::string_view suffix = ".AppImage";
  while (ends_with(file_name, suffix)) file_name.remove_suffix(suffix.size());
  return std::string(file_name);
}

std::string installed_version(std::string_view file_name) {
  auto in_run = [](char c) { return (c >= '0' && c <= '9') || c == '.'; };
  for (std::size_t i = 0; i < file_name.size();) {
    if (!in_run(file_name[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < file_name.size() && in_run(file_name[end])) ++end;
    std::string_view run = file_name.substr(i, end - i);
    if (run.front() != '.' && run.find('.') != std::string_view::npos) {
      auto last = run.find_last_not_of('.');
      return std::string(run.substr(0, last + 1));
    }
    i = end;
  }
  return {};
}

nlohmann::json dravik_installed_job() {
  auto apps = nlohmann::json::array();
  auto folder = applications_folder();
  if (!folder) return apps;
  DIR* dir = ::opendir(folder->c_str());
  if (!dir) return apps;
  for (;;) {
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (!entry) break;  // the end, or a read error: keep what was gathered
    std::string_view raw = entry->d_name;
    if (raw == "." || raw == "..") continue;
    std::string name = lossy_utf8(raw);
    if (!ends_with(ascii_lower(name), ".appimage")) continue;
    apps.push_back({{"key", name},
                    {"location", lossy_utf8((*folder / raw).native())},
                    {"name", installed_name(name)},
                    {"version", installed_version(name)}});
  }
  ::closedir(dir);
  return apps;
}

Result<Done> dravik_launch(std::string_view path) {
  auto first = path.find_first_not_of('"');
  path = first == std::string_view::npos ? std::string_view{} : path.substr(first, path.find_last_not_of('"') - first + 1);
  std::string lower = unicode_lower(path);
  if (lower.find("kovra") == std::string::npos && lower.find(settings::product_name_fa) == std::string::npos)
    return Error{"not a Kovra program"};
  std::string program(path);
  struct stat st;
  if (::stat(program.c_str(), &st) != 0) return Error{"not installed"};
  // The file just checked is the one started: a bare name must not be looked up on PATH.
  if (program.find('/') == std::string::npos) program = "./" + program;
  auto started = start_detached({program}, Output::inherit);
  if (!started) return Error{started.error()};
  return Done{};
}

}  // namespace kovra
