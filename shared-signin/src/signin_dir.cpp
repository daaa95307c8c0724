#include "signin_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "make_dirs.h"
#include "record.h"
#include "utf8.h"
#include "white_space.h"

namespace signin {
namespace {

const char* env(const char* name) { return std::getenv(name); }

bool is_set(const char* value) { return value && *value; }

// The low 32 bits of 64-bit FNV-1a, which is what every sharing program computes.
std::uint32_t home_hash(std::string_view home) {
  std::uint32_t h = 0x84222325u;
  for (unsigned char b : home) h = (h ^ b) * 0x1B3u;
  return h;
}

// A signed decimal with one optional sign and nothing else.
std::optional<std::int64_t> parse_marker(std::string_view text) {
  bool plus = !text.empty() && text.front() == '+';
  if (plus) text.remove_prefix(1);
  std::string_view digits = !text.empty() && text.front() == '-' && !plus ? text.substr(1) : text;
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

int make_dirs(const std::filesystem::path& dir) {
  if (dir.empty()) return 0;
  if (::mkdir(dir.c_str(), 0777) == 0) return 0;
  int err = errno;
  if (err == EEXIST) {
    struct stat st{};
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : EEXIST;
  }
  if (err != ENOENT) return err;
  std::filesystem::path parent = dir.parent_path();
  if (parent == dir || parent.empty()) return err;
  if (int e = make_dirs(parent)) return e;
  if (::mkdir(dir.c_str(), 0777) == 0 || errno == EEXIST) return 0;
  return errno;
}

std::filesystem::path signin_dir() {
  if (const char* own = env("KOVRA_SIGNIN_DIR"); is_set(own)) return own;
  std::filesystem::path base;
  if (const char* runtime = env("XDG_RUNTIME_DIR"); is_set(runtime)) {
    base = runtime;
  } else if (const char* tmp = env("TMPDIR")) {
    base = tmp;  // even when empty
  } else {
    base = "/tmp";
  }
  std::string_view home;
  if (const char* h = env("HOME"); h && is_utf8(h)) home = h;
  char name[32];
  std::snprintf(name, sizeof name, "kovra-signin-%08x", static_cast<unsigned>(home_hash(home)));
  return base / name;
}

std::int64_t read_signed_out_at(const std::filesystem::path& dir) {
  // Non-blocking, so that a pipe planted in place of the marker cannot stall a reader.
  int fd = ::open((dir / "signed-out-at").c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return 0;
  std::string text;
  struct stat st{};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  for (char buf[256]; ok;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (!ok || !is_utf8(text)) return 0;
  return parse_marker(trim_white_space(text)).value_or(0);
}

void write_signed_out_at(const std::filesystem::path& dir) {
  make_dirs(dir);
  std::int64_t previous = read_signed_out_at(dir);
  std::int64_t next = previous == std::numeric_limits<std::int64_t>::max() ? previous : previous + 1;
  std::string text = std::to_string(std::max(now_ms(), next)) + "\n";

  // Never through a link: the directory may lie in a shared temporary folder.
  int fd = ::open((dir / "signed-out-at").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return;
  for (std::string_view rest = text; !rest.empty();) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    rest.remove_prefix(static_cast<size_t>(n));
  }
  ::close(fd);
}

}  // namespace signin
