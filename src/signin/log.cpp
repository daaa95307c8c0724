/*
 * Passes each message on to the sign-in library's line writer.
 */
#include "log.h"

#include <log_line.h>

namespace kovra {

void signin_log(std::string_view message) { signin::log_line(message); }

}  // namespace kovra
