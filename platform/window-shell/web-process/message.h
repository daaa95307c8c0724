// The messages between a page's web process and the window shell, as both sides write and read
// them. Plain GLib: the web process module includes it too.
//
// A call (web process -> host), sent to the page's web view with a reply:
//   name "wshell.call", parameters (s address, ay command, y body kind, ay body)
//   - address: the calling frame's current address, or "" when the function that made the call
//     belongs to a document the frame has since left (the host refuses such a call);
//   - body kind: what the body holds, and where (below);
//   - a body in a memfd travels as the message's only file descriptor, sealed against writing,
//     growing and shrinking; the "ay" is then empty.
// The reply (host -> web process): name "wshell.reply", parameters (b ok, ay json), where json
// is the answer's JSON text followed by one NUL byte: the value on ok, else the rejection.
#pragma once

#include <fcntl.h>

#include <cstddef>
#include <cstdint>

namespace wshell::message {

inline constexpr const char* call_name = "wshell.call";
inline constexpr const char* call_type = "(sayyay)";
inline constexpr const char* reply_name = "wshell.reply";
inline constexpr const char* reply_type = "(bay)";

enum BodyKind : std::uint8_t {
  json_inline = 0,  // JSON text as JSON.stringify wrote it (UTF-8)
  json_memfd = 1,
  raw_inline = 2,   // the bytes of an ArrayBuffer or typed array given as the whole argument
  raw_memfd = 3,
};

inline constexpr bool in_memfd(std::uint8_t kind) { return kind == json_memfd || kind == raw_memfd; }
inline constexpr bool is_raw(std::uint8_t kind) { return kind == raw_inline || kind == raw_memfd; }

// Bodies from this size on go through a memfd: the message then stays small, and the host maps
// the body instead of copying it out of the message.
inline constexpr std::size_t memfd_threshold = 256 * 1024;

// The seals a memfd body must carry before the host reads it.
inline constexpr int required_seals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;

}  // namespace wshell::message
