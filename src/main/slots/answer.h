// Answers a page command with a command result: the value as JSON, or the error text as the
// rejection.
#pragma once

#include "slots/result.h"

#include <wshell/shell.h>

namespace kovra {

inline wshell::Json answer_json(const Done&) { return nullptr; }
template <class T>
wshell::Json answer_json(const T& value) {
  return wshell::Json(value);
}

template <class T>
void answer(wshell::Call& call, const Result<T>& result) {
  if (result) call.resolve(answer_json(result.value()));
  else call.reject(result.error());
}

// Rejects the call with an argument error and tells whether it did.
template <class T>
bool rejected(wshell::Call& call, const wshell::Result<T>& argument) {
  if (argument) return false;
  call.reject(argument.error());
  return true;
}

}  // namespace kovra
