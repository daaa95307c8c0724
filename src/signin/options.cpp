#include "options.h"

#include <shared_signin.h>
#include <signin_dir.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace kovra {

namespace {

// The line on standard output is the option's whole answer: when it cannot be written (a full
// disk, a closed pipe), the option has failed, whatever it did.
int answered(int code) {
  errno = 0;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return code;
  int error = errno;
  std::fprintf(stderr, "shared sign-in: cannot write the answer (%s)\n", error ? std::strerror(error) : "write error");
  return 1;
}

}  // namespace

int signin_state_option() {
  auto ctx = signin::SharedSignin::standard(signin::signin_dir());
  auto read = signin::read_shared_record(ctx.vault);
  auto* record = std::get_if<std::optional<signin::SharedRecord>>(&read);
  std::printf("shared sign-in: %s\n", record && *record ? "signed in" : "signed out");
  return answered(0);
}

int signout_option() {
  auto outcome = signin::sign_out_everywhere(signin::SharedSignin::standard(signin::signin_dir()));
  if (auto* removed = std::get_if<bool>(&outcome)) {
    std::printf("shared sign-in: signed out (%s)\n", *removed ? "record removed" : "no record");
    return answered(0);
  }
  std::string word(std::get<signin::SigninError>(outcome).text());
  std::fprintf(stderr, "shared sign-in: sign-out failed (%s)\n", word.c_str());
  return 2;
}

}  // namespace kovra
