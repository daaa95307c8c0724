// Helpers for the self-update tests: a private TMPDIR, uploads through the slot, and signing with
// the test build's key through the signing tool.
#pragma once

#include "slots/process.h"
#include "slots/upload.h"

#include "../../slots/tests/temp_folder.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kovra::testing {

namespace fs = std::filesystem;

inline std::string base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const fs::path& p, const std::string& bytes, fs::perms mode = fs::perms(0644)) {
  std::ofstream(p, std::ios::binary) << bytes;
  fs::permissions(p, mode);
}

inline bool have_signing_key() { return std::string(KOVRA_TEST_SIGNING_KEY).size() > 0; }

// Signs in place with the test build's private key; false when the tool refused.
inline bool sign(const fs::path& file, const std::string& key = KOVRA_TEST_SIGNING_KEY) {
  auto code = run_process({KOVRA_SIGN_TOOL, key, file.native()}, Output::inherit);
  return code && code.value() == 0;
}

class TempDirTest : public TempFolderTest {
 protected:
  TempDirTest() : TempFolderTest("kovra-update-test") {}
};

}  // namespace kovra::testing
