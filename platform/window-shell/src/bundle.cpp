/*
 * Hands out the page script as a view, without copying it.
 */
#include "core.h"

namespace wshell {

std::string_view page_interface_bundle() { return page_bundle_js; }

}  // namespace wshell
