// Admission of a page command by the grants, before any handler sees it.
#pragma once

#include <wshell/context.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace url {
class Url;
}

namespace wshell {

// The grants with their URL patterns compiled once.
class Admission {
 public:
  explicit Admission(const Grants& grants);
  ~Admission();
  Admission(Admission&&) noexcept;

  // True when `command`, called from the window labelled `window_label` (web view
  // `webview_label`) by the document at `url`, matches an entry of its allowed grants and no
  // denied one. The application's own content is the content scheme (shell.h); any other address
  // must match a remote entry's pattern.
  bool admit(std::string_view command, std::string_view window_label, std::string_view webview_label,
             std::string_view url) const;

 private:
  struct Entry;
  using Table = std::map<std::string, std::vector<Entry>, std::less<>>;
  static Table compile(const GrantTable& table);
  static bool matches(const Table& table, std::string_view command, std::string_view window,
                      std::string_view webview, const url::Url& page);
  Table allowed_;
  Table denied_;
};

// The same, compiling the grants for this one call.
bool admit(const Grants& grants, std::string_view command, std::string_view window_label,
           std::string_view webview_label, std::string_view url);

}  // namespace wshell
