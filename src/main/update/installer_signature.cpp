#include "update/installer_signature.h"

#include "slots/fd.h"
#include "slots/os_text.h"
#include "slots/safe_file.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kovra {

namespace {

constexpr std::string_view kMemberHeader =
    "_kovrasig       "  // name, 16
    "0           "      // mtime, 12
    "0     "            // uid, 6
    "0     "            // gid, 6
    "100644  "          // mode, 8
    "80        "        // size, 10
    "`\n";
static_assert(kMemberHeader.size() == 60);
constexpr std::string_view kMark = "kovra-ed25519-v1";
static_assert(kMark.size() == 16);
constexpr std::string_view kContext{"kovra installer signature v1\0", 29};

constexpr std::string_view kRefused = "installer failed its signature check";

Error refused(std::string_view why) { return Error{std::string(kRefused) + ": " + std::string(why)}; }

bool read_exactly(int fd, void* into, std::size_t size, std::uint64_t at) {
  auto* p = static_cast<char*>(into);
  while (size > 0) {
    ssize_t n = ::pread(fd, p, size, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
    at += static_cast<std::uint64_t>(n);
  }
  return true;
}

std::optional<std::array<unsigned char, 32>> parse_key(std::string_view hex) {
  if (hex.size() != 64) return std::nullopt;
  std::array<unsigned char, 32> key{};
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < 32; ++i) {
    int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    key[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return key;
}

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

std::string signed_message(const Sha512& digest) {
  std::string message(kContext);
  message.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  return message;
}

std::string signature_block(std::string_view signature) {
  std::string block(kMemberHeader);
  block.append(signature);
  block.append(kMark);
  return block;
}

Result<Sha512> file_digest(int fd, std::uint64_t length) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha512(), nullptr) != 1) return Error{"sha-512 unavailable"};
  std::vector<char> buffer(1 << 20);
  std::uint64_t at = 0;
  while (at < length) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - at));
    ssize_t n = ::pread(fd, buffer.data(), want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error{os_error_text(errno)};
    if (n == 0) return Error{"file shrank while it was read"};
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n));
    at += static_cast<std::uint64_t>(n);
  }
  Sha512 digest;
  unsigned int size = 0;
  EVP_DigestFinal_ex(ctx.get(), digest.data(), &size);
  return digest;
}

Result<std::uint64_t> signed_length(int fd, std::optional<std::string>* signature) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return Error{os_error_text(errno)};
  auto size = static_cast<std::uint64_t>(st.st_size);
  if (signature) signature->reset();
  if (size < kSignatureBlockSize) return size;
  std::string block(kSignatureBlockSize, '\0');
  if (!read_exactly(fd, block.data(), block.size(), size - kSignatureBlockSize))
    return Error{os_error_text(errno ? errno : EIO)};
  std::string_view b(block);
  if (b.substr(0, kMemberHeader.size()) != kMemberHeader || b.substr(b.size() - kMark.size()) != kMark)
    return size;
  if (signature) *signature = std::string(b.substr(kMemberHeader.size(), kSignatureSize));
  return size - kSignatureBlockSize;
}

Result<Done> verify_installer(const std::string& path, std::string_view publisher_key_hex) {
  auto file = open_checked(AT_FDCWD, path, O_RDONLY, {.ours = false, .one_name = false}, path);
  if (!file) return refused(file.error());
  return verify_installer(file.value().get(), publisher_key_hex);
}

Result<Done> verify_installer(int fd, std::string_view publisher_key_hex) {
  auto key_bytes = parse_key(publisher_key_hex);
  if (!key_bytes) return refused("this build has no valid publisher key");
  std::unique_ptr<EVP_PKEY, PkeyFree> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key_bytes->data(), key_bytes->size()));
  if (!key) return refused("this build has no valid publisher key");

  std::optional<std::string> signature;
  auto length = signed_length(fd, &signature);
  if (!length) return refused(length.error());
  if (!signature) return refused("not signed");
  auto digest = file_digest(fd, length.value());
  if (!digest) return refused(digest.error());

  std::string message = signed_message(digest.value());
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  bool good = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
              EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature->data()),
                               signature->size(), reinterpret_cast<const unsigned char*>(message.data()),
                               message.size()) == 1;
  if (!good) return refused("the signature does not match the publisher key");
  return Done{};
}

}  // namespace kovra
