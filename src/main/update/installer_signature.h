// The publisher's signature of an update installer rides inside the installer file, as one block
// at its very end:
//
//   60 bytes  an ar member header for a member "_kovrasig" of 80 bytes, so that a signed Debian
//             package is still a well-formed archive (package tools skip members named "_...");
//   64 bytes  the Ed25519 signature;
//   16 bytes  the mark "kovra-ed25519-v1".
//
// The signature is made with the publisher key over "kovra installer signature v1", a zero byte,
// and the SHA-512 of every byte of the file before the block. Programs and archives ignore bytes
// after their own end, so the signed file still works as what it is.
#pragma once

#include "slots/result.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kovra {

inline constexpr std::size_t kSignatureSize = 64;
inline constexpr std::size_t kSignatureBlockSize = 60 + kSignatureSize + 16;

using Sha512 = std::array<unsigned char, 64>;

// The bytes that the publisher signs for an installer whose own bytes hash to `digest`.
std::string signed_message(const Sha512& digest);

// The block to append for `signature`.
std::string signature_block(std::string_view signature);

// SHA-512 of the first `length` bytes of an open file.
Result<Sha512> file_digest(int fd, std::uint64_t length);

// Where the file's signature block starts, when its last bytes are one; the file's size otherwise.
Result<std::uint64_t> signed_length(int fd, std::optional<std::string>* signature);

// Checks the open installer file `fd` against the publisher key (64 hex digits). Every failure
// answers a text beginning with "installer failed its signature check".
Result<Done> verify_installer(int fd, std::string_view publisher_key_hex);

// The same for the file at `path`, opened as the native services open files (slots/safe_file.h).
Result<Done> verify_installer(const std::string& path, std::string_view publisher_key_hex);

}  // namespace kovra
