// Admission of a page command by the grants, before any handler sees it.
#pragma once

#include <wshell/context.h>

#include <string_view>

namespace wshell {

// True when `command`, called from the window labelled `window_label` (web view `webview_label`)
// by the document at `url`, matches an entry of its allowed grants and no denied one. The
// application's own content is the content scheme (shell.h); any other address must match a
// remote entry's pattern.
bool admit(const Grants& grants, std::string_view command, std::string_view window_label,
           std::string_view webview_label, std::string_view url);

}  // namespace wshell
