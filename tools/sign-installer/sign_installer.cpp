// kovra-sign-installer KEY.pem FILE...       signs each installer in place; signing a signed file
//                                            again replaces its signature
// kovra-sign-installer --public-key KEY.pem  prints the key's public half as 64 hex digits, the
//                                            form of the publisher key build setting
//
// KEY.pem is an Ed25519 private key, as made by: openssl genpkey -algorithm ed25519 -out KEY.pem
#include "slots/fd.h"
#include "update/installer_signature.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <string>
#include <unistd.h>

namespace {

// Lets unique_ptr free the key on each return path of read_key and main.
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Key = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Returns null once the reason is printed, so callers only have to exit. PEM can hold other key
// types, and sign depends on the Ed25519 check made here.
Key read_key(const char* path) {
  FILE* f = std::fopen(path, "r");
  if (!f) {
    std::fprintf(stderr, "kovra-sign-installer: %s: %s\n", path, std::strerror(errno));
    return nullptr;
  }
  // With no callback given, OpenSSL's default one prompts for a passphrase if the key is
  // encrypted.
  Key key(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
  std::fclose(f);
  if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
    std::fprintf(stderr, "kovra-sign-installer: %s: not an Ed25519 private key\n", path);
    return nullptr;
  }
  return key;
}

// Borrows the key. Reading, hashing and signing all come before ftruncate, so a failure in any of
// them leaves the file as it was.
bool sign(EVP_PKEY* key, const char* path) {
  auto fail = [&](const std::string& why) {
    std::fprintf(stderr, "kovra-sign-installer: %s: %s\n", path, why.c_str());
    return false;
  };
  kovra::Fd file(::open(path, O_RDWR | O_CLOEXEC));
  if (file.get() < 0) return fail(std::strerror(errno));
  const int fd = file.get();

  // Used both for the digest and as the offset of the new block. If it is 1000 in a 1100-byte
  // file, the last 100 bytes are cut and the block starts at 1000.
  auto length = kovra::signed_length(fd, nullptr);
  if (!length) return fail(length.error());
  auto digest = kovra::file_digest(fd, length.value());
  if (!digest) return fail(digest.error());
  std::string message = kovra::signed_message(digest.value());

  std::string signature(kovra::kSignatureSize, '\0');
  std::size_t size = signature.size();
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 does its own hashing, so the digest type must be null and the message goes in with one
  // call. size enters as the buffer's capacity and returns as the length written.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      size != kovra::kSignatureSize)
    return fail("signing failed");

  std::string block = kovra::signature_block(signature);
  if (::ftruncate(fd, static_cast<off_t>(length.value())) != 0) return fail(std::strerror(errno));
  std::size_t done = 0;
  // pwrite may write less than asked. If 60 of 100 bytes go out, the next pass writes 40 at length
  // + 60.
  while (done < block.size()) {
    ssize_t n = ::pwrite(fd, block.data() + done, block.size() - done,
                         static_cast<off_t>(length.value() + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
  return true;
}

int usage() {
  std::fprintf(stderr,
               "usage: kovra-sign-installer KEY.pem FILE...\n"
               "       kovra-sign-installer --public-key KEY.pem\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--public-key") == 0) {
    Key key = read_key(argv[2]);
    if (!key) return 1;
    unsigned char raw[32];
    std::size_t size = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(key.get(), raw, &size) != 1 || size != sizeof raw) return 1;
    for (unsigned char b : raw) std::printf("%02x", b);
    std::printf("\n");
    return 0;
  }
  // Also catches --public-key with the wrong number of arguments. A key file whose name starts
  // with a dash needs a path such as ./-key.pem.
  if (argc < 3 || argv[1][0] == '-') return usage();
  Key key = read_key(argv[1]);
  if (!key) return 1;
  bool all = true;
  // sign stands left of && so that later files are still signed after one fails.
  for (int i = 2; i < argc; ++i) all = sign(key.get(), argv[i]) && all;
  return all ? 0 : 1;
}
