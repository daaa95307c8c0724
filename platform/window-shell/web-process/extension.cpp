// The window shell's web process module: gives every frame its page interface when the frame's
// window object is created, and carries the frame's calls to the host (see message.h).
//
// A call is bound to the frame whose window made it and to that window: the native function
// keeps the frame and the frame's generation at the time, and a frame's generation moves on with
// every new window object. A function kept after its frame navigated therefore reports no
// address, and the host refuses it.
#include "message.h"

#include <JavaScriptCore/JavaScript.h>
#include <gio/gunixfdlist.h>
#include <webkit2/webkit-web-extension.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace wshell {
extern const std::string_view web_process_interface_js;
}

namespace {

namespace msg = wshell::message;

WebKitWebExtension* extension_ = nullptr;
std::uint64_t next_generation_ = 0;
std::unordered_map<guint64, std::uint64_t> generations_;  // frame id -> generation of its window

struct Binding {
  WebKitFrame* frame;
  guint64 page_id;
  guint64 frame_id;
  std::uint64_t generation;
};

// The page's promise of one call, kept until the host answers. The JavaScriptCore C interface
// is used here rather than the GLib one: it hands out a string's characters without first
// converting them to UTF-8 in a slow general loop, which was most of a large call's cost.
struct Pending {
  JSGlobalContextRef js;
  JSObjectRef resolve = nullptr;
  JSObjectRef reject = nullptr;
  std::string command;
  Pending(JSContextRef ctx, std::string cmd) : js(JSGlobalContextRetain(JSContextGetGlobalContext(ctx))), command(std::move(cmd)) {}
  ~Pending() {
    if (resolve) JSValueUnprotect(js, resolve);
    if (reject) JSValueUnprotect(js, reject);
    JSGlobalContextRelease(js);
  }
  void settle(bool ok, JSValueRef value) {
    JSValueRef args[] = {value};
    JSObjectCallAsFunction(js, ok ? resolve : reject, nullptr, 1, args, nullptr);
  }
  void settle_json(bool ok, const char* json) {
    JSStringRef text = JSStringCreateWithUTF8CString(json);
    JSValueRef value = JSValueMakeFromJSONString(js, text);
    JSStringRelease(text);
    if (value) settle(ok, value);
    else settle_text("command " + command + ": the host's answer cannot be read");
  }
  void settle_text(const std::string& message) {
    JSStringRef text = JSStringCreateWithUTF8CString(message.c_str());
    settle(false, JSValueMakeString(js, text));
    JSStringRelease(text);
  }
};

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> p(static_cast<Pending*>(data));
  GError* error = nullptr;
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  if (!reply) {
    g_clear_error(&error);
    return p->settle_text("command " + p->command + " ended without an answer");
  }
  GVariant* params = webkit_user_message_get_parameters(reply);
  if (params && g_variant_is_of_type(params, G_VARIANT_TYPE(msg::reply_type))) {
    gboolean ok = FALSE;
    GVariant* json = nullptr;
    g_variant_get(params, "(b@ay)", &ok, &json);
    gsize n = 0;
    auto* text = static_cast<const char*>(g_variant_get_fixed_array(json, &n, 1));
    if (n > 0 && text[n - 1] == '\0') p->settle_json(ok, text);
    else p->settle_text("command " + p->command + ": the host's answer cannot be read");
    g_variant_unref(json);
  } else {
    p->settle_text("command " + p->command + ": the host's answer cannot be read");
  }
  g_object_unref(reply);
}

// A sealed memfd holding `size` bytes from `data`; -1 when the system refuses one.
int sealed_memfd(const void* data, gsize size) {
  int fd = memfd_create("wshell-call", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  auto* p = static_cast<const char*>(data);
  for (gsize done = 0; done < size;) {
    ssize_t n = write(fd, p + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      return -1;
    }
    done += static_cast<gsize>(n);
  }
  if (fcntl(fd, F_ADD_SEALS, msg::required_seals | F_SEAL_SEAL) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A JavaScript string as UTF-8, ASCII eight characters at a time; a lone surrogate (which
// JSON.stringify never leaves unescaped) becomes U+FFFD.
std::string utf8(JSStringRef s) {
  const std::size_t n = JSStringGetLength(s);
  const JSChar* c = JSStringGetCharactersPtr(s);
  std::string out;
  out.resize(n);
  std::size_t o = 0, i = 0;
  auto put = [&](unsigned u) {
    if (out.size() < o + 4) out.resize(std::max(out.size() * 2, o + 4));
    o += static_cast<std::size_t>(g_unichar_to_utf8(u, &out[o]));
  };
  while (i < n) {
    std::size_t end = i;
    while (end < n && c[end] < 0x80) ++end;  // plain ASCII: narrowed in place
    if (out.size() < o + (end - i)) out.resize(o + (end - i) + (n - end));
    for (; i < end; ++i) out[o++] = static_cast<char>(c[i]);
    if (i == n) break;
    unsigned u = c[i++];
    if (u >= 0xD800 && u < 0xDC00 && i < n && c[i] >= 0xDC00 && c[i] <= 0xDFFF) u = 0x10000 + ((u - 0xD800) << 10) + (c[i++] - 0xDC00);
    else if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
    put(u);
  }
  out.resize(o);
  return out;
}

std::string utf8(JSContextRef ctx, JSValueRef v) {
  JSStringRef s = JSValueToStringCopy(ctx, v, nullptr);
  if (!s) return {};
  std::string out = utf8(s);
  JSStringRelease(s);
  return out;
}

void send(WebKitWebPage* page, const char* uri, std::string_view command, std::uint8_t kind, const void* data,
          std::size_t size, std::string* owned, Pending* pending) {
  GUnixFDList* fds = nullptr;
  GBytes* bytes = nullptr;
  if (size >= msg::memfd_threshold) {
    int fd = sealed_memfd(data, size);
    if (fd >= 0) {
      fds = g_unix_fd_list_new_from_array(&fd, 1);
      kind = kind == msg::json_inline ? msg::json_memfd : msg::raw_memfd;
      bytes = g_bytes_new_static("", 0);
    }
  }
  if (!bytes && owned) {
    bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                       [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    owned = nullptr;
  }
  // A raw body is copied out of the page's buffer: the page may change it while the call travels.
  if (!bytes) bytes = g_bytes_new(data, size);
  delete owned;
  GVariant* params = g_variant_new("(s@ayy@ay)", uri ? uri : "",
                                   g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, command.data(), command.size(), 1),
                                   kind, g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes, TRUE));
  g_bytes_unref(bytes);
  WebKitUserMessage* message = fds ? webkit_user_message_new_with_fd_list(msg::call_name, params, fds)
                                   : webkit_user_message_new(msg::call_name, params);
  if (fds) g_object_unref(fds);
  webkit_web_page_send_message_to_view(page, message, nullptr, on_reply, pending);
}

// post(cmd, body): body is the JSON text of the arguments, or an ArrayBuffer or Uint8Array
// holding a raw body. Answers the call's promise.
JSValueRef post(JSContextRef ctx, JSObjectRef self, JSObjectRef, size_t argc, const JSValueRef argv[], JSValueRef*) {
  auto* b = static_cast<Binding*>(JSObjectGetPrivate(self));
  if (!b || argc < 2) return JSValueMakeUndefined(ctx);
  auto* pending = new Pending(ctx, utf8(ctx, argv[0]));
  JSObjectRef promise = JSObjectMakeDeferredPromise(ctx, &pending->resolve, &pending->reject, nullptr);
  if (!promise) {
    delete pending;
    return JSValueMakeUndefined(ctx);
  }
  JSValueProtect(ctx, pending->resolve);
  JSValueProtect(ctx, pending->reject);

  auto it = generations_.find(b->frame_id);
  const char* uri = it != generations_.end() && it->second == b->generation ? webkit_frame_get_uri(b->frame) : nullptr;
  if (uri && !g_utf8_validate(uri, -1, nullptr)) uri = nullptr;  // a message's "s" must be UTF-8
  WebKitWebPage* page = webkit_web_extension_get_page(extension_, b->page_id);
  if (!page) {
    pending->settle_text("command " + pending->command + " ended without an answer");
    delete pending;
    return promise;
  }
  const JSValueRef body = argv[1];
  if (JSValueIsString(ctx, body)) {
    auto* text = new std::string(utf8(ctx, body));
    send(page, uri, pending->command, msg::json_inline, text->data(), text->size(), text, pending);
    return promise;
  }
  JSObjectRef object = JSValueIsObject(ctx, body) ? JSValueToObject(ctx, body, nullptr) : nullptr;
  JSTypedArrayType type = object ? JSValueGetTypedArrayType(ctx, body, nullptr) : kJSTypedArrayTypeNone;
  if (type == kJSTypedArrayTypeArrayBuffer) {
    send(page, uri, pending->command, msg::raw_inline, JSObjectGetArrayBufferBytesPtr(ctx, object, nullptr),
         JSObjectGetArrayBufferByteLength(ctx, object, nullptr), nullptr, pending);
  } else if (type == kJSTypedArrayTypeUint8Array) {
    auto* base = static_cast<const char*>(JSObjectGetTypedArrayBytesPtr(ctx, object, nullptr));
    send(page, uri, pending->command, msg::raw_inline, base + JSObjectGetTypedArrayByteOffset(ctx, object, nullptr),
         JSObjectGetTypedArrayByteLength(ctx, object, nullptr), nullptr, pending);
  } else {
    pending->settle_text("the arguments of " + pending->command + " cannot be sent to the host");
    delete pending;
  }
  return promise;
}

void unbind(JSObjectRef self) {
  auto* b = static_cast<Binding*>(JSObjectGetPrivate(self));
  if (!b) return;
  g_object_unref(b->frame);
  delete b;
}

JSClassRef post_class() {
  static JSClassRef cls = [] {
    JSClassDefinition d = kJSClassDefinitionEmpty;
    d.className = "WShellPost";
    d.callAsFunction = post;
    d.finalize = unbind;
    return JSClassCreate(&d);
  }();
  return cls;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  const guint64 frame_id = webkit_frame_get_id(frame);
  const std::uint64_t generation = ++next_generation_;
  generations_[frame_id] = generation;

  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  JSGlobalContextRef ctx = webkit_frame_get_javascript_context_for_script_world(frame, world);
  G_GNUC_END_IGNORE_DEPRECATIONS
  auto* binding = new Binding{WEBKIT_FRAME(g_object_ref(frame)), webkit_web_page_get_id(page), frame_id, generation};
  JSObjectRef fn = JSObjectMake(ctx, post_class(), binding);
  const auto& source = wshell::web_process_interface_js;
  JSStringRef script = JSStringCreateWithUTF8CString(std::string(source).c_str());
  JSStringRef url = JSStringCreateWithUTF8CString("wshell:interface");
  JSValueRef exception = nullptr;
  JSValueRef make = JSEvaluateScript(ctx, script, nullptr, url, 1, &exception);
  JSObjectRef maker = make && JSValueIsObject(ctx, make) ? JSValueToObject(ctx, make, nullptr) : nullptr;
  JSValueRef args[] = {fn};
  if (maker) JSObjectCallAsFunction(ctx, maker, nullptr, 1, args, &exception);
  if (exception || !maker) g_warning("window shell: no page interface in %s", webkit_frame_get_uri(frame));
  JSStringRelease(script);
  JSStringRelease(url);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  extension_ = WEBKIT_WEB_EXTENSION(g_object_ref(extension));
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
