#include "shared_signin.h"

#include "device_lock.h"
#include "net/calls.h"
#include "signin_dir.h"

namespace signin {

using namespace std::chrono_literals;

SharedSignin SharedSignin::standard(std::filesystem::path dir) {
  return {keyring_entry_params(), std::move(dir), 3s, signin_http_client()};
}

SigninError SigninError::from(NetErrorKind kind) {
  switch (kind) {
    case NetErrorKind::Refused: return refused();
    case NetErrorKind::Unavailable: return other("unavailable");
    case NetErrorKind::BadReply: break;
  }
  return other("bad-reply");
}

std::string_view SigninError::text() const {
  switch (kind_) {
    case Kind::Busy: return "busy";
    case Kind::Refused: return "refused";
    case Kind::NoVault: return "no-vault";
    case Kind::Other: break;
  }
  return word_;
}

std::variant<bool, SigninError> sign_out_everywhere(const SharedSignin& context) {
  auto lock = DeviceLock::acquire(context.dir, context.lock_timeout);
  if (std::holds_alternative<LockError>(lock)) return SigninError::busy();

  auto read = read_shared_record(context.vault);
  auto* record = std::get_if<std::optional<SharedRecord>>(&read);
  if (!record) return SigninError::no_vault();
  if (*record) send_logout(context.client, (*record)->refresh_token);
  if (delete_shared_record(context.vault)) return SigninError::no_vault();
  write_signed_out_at(context.dir);
  return record->has_value();
}

}  // namespace signin
