#include "remote/commands.h"

#include "remote/remote.h"
#include "slots/answer.h"

namespace kovra {

asio::awaitable<void> kovra_rd_start(wshell::Call call) {
  answer(call, rd_start(built_in_rd_places()));
  co_return;
}

asio::awaitable<void> kovra_rd_set_password(wshell::Call call) {
  auto password = call.text("password");
  if (rejected(call, password)) co_return;
  answer(call, rd_set_password(built_in_rd_places(), password.value()));
}

asio::awaitable<void> kovra_rd_new_password(wshell::Call call) {
  answer(call, rd_new_password(built_in_rd_places()));
  co_return;
}

asio::awaitable<void> kovra_rd_info(wshell::Call call) {
  answer(call, rd_info(built_in_rd_places()));
  co_return;
}

}  // namespace kovra
