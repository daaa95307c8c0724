#include "shared_signin.h"

#include "device_lock.h"
#include "net/calls.h"
#include "marker.h"

#include <set>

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

  // Every matching item goes, and the platform hears of every distinct token among them: an
  // item that another program left beside ours must not keep a sign-in alive.
  auto read = read_shared_records(context.vault);
  auto* records = std::get_if<std::vector<SharedRecord>>(&read);
  if (!records) return SigninError::no_vault();
  std::set<std::string_view> told;
  for (const auto& record : *records)
    if (told.insert(record.refresh_token).second) send_logout(context.client, record.refresh_token);
  if (delete_shared_record(context.vault)) return SigninError::no_vault();
  write_signed_out_at(context.dir);
  return !records->empty();
}

}  // namespace signin
