#include "dravik/dravik.h"

#include "slots/fd.h"
#include "slots/folders.h"
#include "slots/os_text.h"
#include "slots/process.h"
#include "slots/safe_file.h"
#include "slots/upload.h"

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
#include <unicode/utf8.h>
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

Error os_error(int error_number = errno) { return Error{os_error_text(error_number), error_number}; }

// Copies everything from `in` to `out`.
std::optional<Error> copy_all(int in, int out) {
  for (bool kernel_copy = true;;) {
    ssize_t n = kernel_copy ? ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0)
                            : ::sendfile(out, in, nullptr, 1 << 30);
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

// A name beside the destination that the listing never shows: a dot first, a random tail last.
std::string temporary_name(const std::string& name) { return "." + name + ".part-" + fresh_name_tail(); }

// Puts a copy of the upload at `name` in the folder `dir`, executable, in one step: the copy is
// made and flushed under a temporary name and then renamed over the destination, so a failure
// (a full disk, say) leaves whatever was there untouched, and a link at the destination is
// replaced, never followed.
std::optional<Error> place_copy(const std::string& from, int dir, const std::string& name) {
  auto in = open_checked(AT_FDCWD, from, O_RDONLY, {.one_name = false}, "the upload " + lossy_utf8(from));
  if (!in) {
    if (in.error_code() == kRefusedType)
      return Error{"the source path is neither a regular file nor a symlink to a regular file"};
    return Error{in.error(), in.error_code()};
  }
  std::string temporary;
  Result<Fd> out = Error{};
  for (int attempt = 0; attempt < 16; ++attempt) {
    temporary = temporary_name(name);
    out = open_checked(dir, temporary, O_WRONLY | O_CREAT | O_EXCL, {}, temporary);
    if (out || out.error_code() != EEXIST) break;
  }
  if (!out) return Error{out.error(), out.error_code()};
  auto failed = [&](int error_number) {
    ::unlinkat(dir, temporary.c_str(), 0);
    return Error{os_error_text(error_number), error_number};
  };
  if (auto copy_failed = copy_all(in.value().get(), out.value().get())) return failed(copy_failed->code);
  if (::fsync(out.value().get()) != 0 || ::fchmod(out.value().get(), 0755) != 0) return failed(errno);
  if (int close_failed = out.value().close()) return failed(close_failed);
  if (::renameat(dir, temporary.c_str(), dir, name.c_str()) != 0) return failed(errno);
  ::fsync(dir);  // the new name on disk too; the copy itself is in place already
  return std::nullopt;
}

Result<nlohmann::json> install_appimage(const std::string& path) {
  auto folder = applications_folder();
  if (!folder) return Error{"no home"};
  if (int failed = make_folders(*folder)) return os_error(failed);
  fs::path name = fs::path(path).filename();
  if (name.empty() || name == "." || name == "..") return Error{"bad name"};
  // The folder itself is the user's to place, a link to another disk included.
  Fd dir(::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return os_error();
  if (auto failed = place_copy(path, dir.get(), name.native())) return *failed;
  ::unlink(path.c_str());
  return nlohmann::json{{"exit", 0}, {"path", lossy_utf8((*folder / name).native())}};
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

// C0 controls, DEL and C1 controls.
bool has_control_character(std::string_view text) {
  const auto size = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < size;) {
    UChar32 c;
    U8_NEXT(text.data(), i, size, c);
    if ((c >= 0 && c < 0x20) || (c >= 0x7F && c <= 0x9F)) return true;
  }
  return false;
}

// The launch test: the path holds "kovra" or the product's Persian name, ignoring case.
bool names_kovra(std::string_view path) {
  std::string lower = unicode_lower(path);
  return lower.find("kovra") != std::string::npos || lower.find(settings::product_name_fa) != std::string::npos;
}

}  // namespace

Result<PendingDownload> take_complete_upload(InstallerSlot& slot, UploadOwner who) {
  auto taken = slot.locked([who](DownloadSlot::Content& content) -> DownloadSlot::Content {
    if (!content || !may_use(*content, who)) return std::nullopt;
    return std::exchange(content, std::nullopt);
  });
  if (!taken) return Error{std::string(kStatePoisoned)};
  if (!*taken) return Error{"no download in progress"};
  PendingDownload upload = **taken;
  auto st = inspect_upload(upload);
  bool complete = st && st.value().st_size != 0 && static_cast<std::uint64_t>(st.value().st_size) == upload.received &&
                  (upload.total == 0 || upload.total == upload.received);
  if (!complete) {
    ::unlink(upload.path.c_str());
    if (!st && st.error_code() < 0) return Error{st.error()};
    return Error{"incomplete download"};
  }
  // Out of reach of a later begin of the same name, which would otherwise replace what the
  // install job copies or what apt-get reads after the user's consent.
  auto claimed = claim_upload(upload);
  if (!claimed) return Error{claimed.error()};
  upload.path = claimed.value().path;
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
  constexpr std::string_view kRefused = "not a Kovra program";
  auto first = path.find_first_not_of('"');
  path = first == std::string_view::npos ? std::string_view{} : path.substr(first, path.find_last_not_of('"') - first + 1);
  // The system reads a path only up to a NUL, and a control character has no place in one: the
  // text tested must be the path used.
  if (has_control_character(path) || !names_kovra(path)) return Error{std::string(kRefused)};
  // The test applies to the file that would run, with every link, "." and ".." resolved, and
  // exactly that file is started: no folder named kovra on the way there makes another program
  // pass, and a bare name is never looked up on PATH.
  char* resolved = ::realpath(std::string(path).c_str(), nullptr);
  if (!resolved) return Error{"not installed"};
  std::string program(resolved);
  std::free(resolved);
  if (!names_kovra(program)) return Error{std::string(kRefused)};
  ChildSetup setup;
  setup.search_path = false;
  auto started = start_detached({program}, setup);
  if (!started) return Error{started.error()};
  return Done{};
}

}  // namespace kovra
