// A command's answer: a value or the error text that rejects the page's call.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace kovra {

struct Error {
  std::string text;
  int code = 0;  // the error number of a failed system call, or a refusal of slots/safe_file.h
};

template <class T>
class Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  const std::string& error() const { return std::get<1>(v_).text; }
  int error_code() const { return std::get<1>(v_).code; }

 private:
  std::variant<T, Error> v_;
};

// For commands whose success carries nothing.
struct Done {};

}  // namespace kovra
