#include "marker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <limits>
#include <optional>
#include <string>

#include "record.h"
#include "signin_dir.h"
#include "utf8.h"
#include "white_space.h"

namespace signin {
namespace {

constexpr const char* kMarker = "signed-out-at";
// A marker is a number of at most 20 characters and a line feed; room for some white space.
constexpr size_t kMostBytes = 64;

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

// Reads the marker of an open sign-in directory: a regular file only, opened without following
// a link or waiting for a writer, and no more of it than a marker can hold.
std::int64_t read_in(int dir) {
  UniqueFd fd(::openat(dir, kMarker, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  struct stat st{};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  char buf[kMostBytes + 1];
  size_t got = 0;
  while (got < sizeof buf) {
    ssize_t n = ::read(fd.get(), buf + got, sizeof buf - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return 0;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  std::string_view text(buf, got);
  if (got > kMostBytes || !is_utf8(text)) return 0;
  return parse_marker(trim_white_space(text)).value_or(0);
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// A name of this process alone, beside the marker, for the file that will replace it.
std::string temporary_name() {
  static std::atomic<unsigned> counter = 0;
  // Appended piece by piece: g++ 12 misreads the chained concatenation at -O3 (-Wrestrict).
  std::string name = ".";
  name += kMarker;
  name += '-';
  name += std::to_string(::getpid());
  name += '-';
  name += std::to_string(counter++);
  return name;
}

}  // namespace

std::int64_t read_signed_out_at(const std::filesystem::path& dir) {
  auto opened = open_signin_dir(dir, false);
  auto* fd = std::get_if<UniqueFd>(&opened);
  return fd ? read_in(fd->get()) : 0;
}

void write_signed_out_at(const std::filesystem::path& dir) {
  auto opened = open_signin_dir(dir, true);
  auto* d = std::get_if<UniqueFd>(&opened);
  if (!d) return;
  std::int64_t previous = read_in(d->get());
  std::int64_t next = previous == std::numeric_limits<std::int64_t>::max() ? previous : previous + 1;
  std::string text = std::to_string(std::max(now_ms(), next)) + "\n";

  std::string name;
  UniqueFd fd;
  for (int attempt = 0; attempt < 8 && !fd; ++attempt) {
    name = temporary_name();
    fd = UniqueFd(::openat(d->get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd && errno != EEXIST) return;
  }
  if (!fd) return;
  bool written = write_all(fd.get(), text);
  fd.reset();
  if (!written || ::renameat(d->get(), name.c_str(), d->get(), kMarker) != 0) (void)::unlinkat(d->get(), name.c_str(), 0);
}

}  // namespace signin
