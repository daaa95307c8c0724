#include "options.h"

#include <shared_signin.h>
#include <signin_dir.h>

#include <cstdio>
#include <optional>
#include <string>

namespace kovra {

int signin_state_option() {
  auto ctx = signin::SharedSignin::standard(signin::signin_dir());
  auto read = signin::read_shared_record(ctx.vault);
  auto* record = std::get_if<std::optional<signin::SharedRecord>>(&read);
  std::printf("shared sign-in: %s\n", record && *record ? "signed in" : "signed out");
  return 0;
}

int signout_option() {
  auto outcome = signin::sign_out_everywhere(signin::SharedSignin::standard(signin::signin_dir()));
  if (auto* removed = std::get_if<bool>(&outcome)) {
    std::printf("shared sign-in: signed out (%s)\n", *removed ? "record removed" : "no record");
    return 0;
  }
  std::string word(std::get<signin::SigninError>(outcome).text());
  std::fprintf(stderr, "shared sign-in: sign-out failed (%s)\n", word.c_str());
  return 2;
}

}  // namespace kovra
