/*
 * Puts the shell's windows on GTK and WebKitGTK: web views load the application through custom URI
 * schemes, and a BackendHost answers the calls their pages make. A call arrives as a POST on the
 * call scheme, is checked with the host, read and decoded, handed to handle_invoke, and answered
 * on the same request. GTK and WebKit objects belong to the loop thread, so work from elsewhere is
 * posted with on_loop and holds Impl weakly, while methods that read impl_->windows directly must
 * be called on that thread. After create(), attach() supplies the host and context that schemes
 * and new windows read, and run_loop() then blocks until quit().
 */
#include "shell/webkit/webkit_backend.h"

#include <gio/gunixinputstream.h>
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "base/log.h"
#include "base/unicode.h"
#include "platform/process.h"
#include "shell/app_pages.h"
#include "shell/context.h"
#include "shell/protocol.h"
#include "shell/runtime.h"

namespace velloran::shell {
namespace {

constexpr std::string_view kLogTarget = "velloran_shell::webkit";
// A call's arguments travel in memory; a larger body is refused rather than read.
constexpr gsize kMaxCallBody = 256u * 1024 * 1024;
// From this length on, an answer's text comes from a reply of many rows (every note's path, the
// graph): see dispatch_call.
constexpr std::size_t kLongAnswerBytes = 1024 * 1024;
// How long a page may take to say whether it keeps a window the user closes.
constexpr guint kCloseAnswerMs = 2000;

// Runs `f` on the GTK main loop's thread (from any thread).
template <class F>
void on_loop(F f) {
  // The closure outlives this call, so it moves to the heap and the idle source owns it.
  // G_SOURCE_REMOVE makes it run once, and the destroy notify deletes it afterwards, or when the
  // source is dropped without having run.
  auto* task = new F(std::move(f));
  // Default priority comes ahead of GTK's redraws and of plain idle sources, so posted work is not
  // starved by a busy page.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<F*>(data))();
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer data) { delete static_cast<F*>(data); });
}

// The host of a scheme URI ("velloran://localhost/x" -> "localhost").
std::string_view uri_host(std::string_view uri) {
  const auto sep = uri.find("://");
  if (sep == std::string_view::npos) return {};
  std::string_view rest = uri.substr(sep + 3);
  return rest.substr(0, rest.find_first_of("/?#"));
}

// The caller owns the result until it passes it to finish or finish_bytes, which give it away.
SoupMessageHeaders* response_headers(std::string_view content_type) {
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Setting headers replaces all of them, the content type included.
  soup_message_headers_replace(h, "Content-Type", std::string(content_type).c_str());
  return h;
}

// Takes over `headers` and the caller's reference to `body`; the request's own reference count is
// left to the caller. `length` is the number of bytes announced for the stream.
void finish(WebKitURISchemeRequest* request, int status, SoupMessageHeaders* headers, GInputStream* body,
            gint64 length) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, length);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  if (const char* type = soup_message_headers_get_one(headers, "Content-Type")) {
    webkit_uri_scheme_response_set_content_type(response, type);
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request holds its own reference to the response and the response one to the stream, so the
  // local references can end here while WebKit is still reading.
  g_object_unref(response);
  g_object_unref(body);
}

void finish_bytes(WebKitURISchemeRequest* request, int status, SoupMessageHeaders* headers, std::string body) {
  // Read before the move below empties `body`.
  const auto length = static_cast<gint64>(body.size());
  // The string is lent to GLib instead of copied: the GBytes points at its data, and the free
  // function deletes the string when the last reader lets go. It has to be on the heap because
  // reading goes on after this function returns.
  auto* owned = new std::string(std::move(body));
  GBytes* bytes =
      g_bytes_new_with_free_func(owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
                                 owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  finish(request, status, headers, stream, length);
}

}  // namespace

// Shared ownership lets callbacks that may fire late keep a weak reference and learn from lock()
// whether the backend still exists. A successful lock also keeps Impl alive until the callback is
// done.
struct WebKitBackend::Impl : std::enable_shared_from_this<Impl> {
  // Plain pointers without references of their own. The view is a child of the window and is
  // destroyed with it, which is why window_gone drops an entry of `windows` as soon as its window
  // goes.
  struct Window {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
  };

  // attach writes `host` under this lock and current_host reads it there, because calls and
  // wake-ups can come from other threads.
  std::mutex host_mu;
  // Not owned, and null until attach. Callers fetch it through current_host and handle null.
  BackendHost* host = nullptr;
  const BuiltInContext* context = nullptr;

  WebKitWebContext* web_context = nullptr;
  std::map<std::string, Window> windows;  // loop thread only
  // Views of the tools' foreign pages (open_foreign_page): not windows of the application.
  std::map<std::string, Window> foreign;  // loop thread only
  std::vector<GtkWidget*> dialogs;         // open dialogs of show_dialog, loop thread only
  // True from the moment wake() posts a drain until that drain starts, so that many wakes share
  // one task.
  std::atomic<bool> wake_pending{false};
  // Remembers a quit() that comes before gtk_main is entered. It is not reset, so a later run_loop
  // returns without looping.
  std::atomic<bool> quit_requested{false};
  bool loop_running = false;

  // The lock covers the copy of the pointer and not its use, so a host method may call back into
  // the backend without a deadlock on host_mu.
  BackendHost* current_host() {
    std::lock_guard lock(host_mu);
    return host;
  }

  // Searches the application's windows and not `foreign`: a tool's foreign page gets an empty
  // label, and its calls reach the host with that empty label as the caller.
  std::string label_of(WebKitWebView* view) const {
    for (const auto& [label, w] : windows) {
      if (w.view == view) return label;
    }
    return {};
  }

  // Unlike label_of this also finds foreign pages. When a label is in both maps, the application's
  // window wins.
  WebKitWebView* view_of(const std::string& label) const {
    if (const auto it = windows.find(label); it != windows.end()) return it->second.view;
    const auto it = foreign.find(label);
    return it == foreign.end() ? nullptr : it->second.view;
  }

  // Has to run before the first view is made: views are created with this context, and that is
  // what teaches them the three schemes.
  void register_schemes() {
    web_context = webkit_web_context_new();
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    // Marked secure, requests to these schemes do not count as mixed content. Marked CORS-enabled,
    // they can be fetched across origins, which an application page needs to reach the asset and
    // call schemes.
    for (const std::string_view scheme : {kAppScheme, kAssetScheme, kIpcScheme}) {
      const std::string name(scheme);
      webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
    }
    // The callbacks hold only a weak reference: a request that arrives after the backend is gone
    // is answered with an error.
    const auto add = [&](std::string_view scheme, void (Impl::*serve)(WebKitURISchemeRequest*)) {
      // One per scheme, owned by the registration and deleted by its destroy notify. The member
      // pointer lets one C callback serve all three schemes.
      struct Handler {
        std::weak_ptr<Impl> impl;
        void (Impl::*serve)(WebKitURISchemeRequest*);
      };
      webkit_web_context_register_uri_scheme(
          web_context, std::string(scheme).c_str(),
          [](WebKitURISchemeRequest* request, gpointer data) {
            const auto* h = static_cast<Handler*>(data);
            if (auto impl = h->impl.lock()) {
              (impl.get()->*(h->serve))(request);
              return;
            }
            GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "the application has ended");
            webkit_uri_scheme_request_finish_error(request, e);
            g_error_free(e);
          },
          new Handler{weak_from_this(), serve}, [](gpointer data) { delete static_cast<Handler*>(data); });
    };
    add(kAppScheme, &Impl::serve_page);
    add(kAssetScheme, &Impl::serve_asset);
    add(kIpcScheme, &Impl::serve_call);
  }

  // velloran://localhost/<path>: a page or file of the compiled-in front end.
  void serve_page(WebKitURISchemeRequest* request) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    // Until attach has supplied a context there is nothing to serve, so early requests get the
    // same 404 as those for another host.
    if (uri_host(webkit_uri_scheme_request_get_uri(request)) != kProtocolHost || context == nullptr ||
        !context->assets) {
      finish_bytes(request, 404, response_headers("text/plain; charset=utf-8"), "not found");
      return;
    }
    PageResponse page = serve_app_page(*context->assets, path ? path : "", context->config.security.csp,
                                       context->config.security.add_csp_hashes);
    SoupMessageHeaders* headers = response_headers(page.content_type);
    if (page.csp) soup_message_headers_replace(headers, "Content-Security-Policy", page.csp->c_str());
    // Configured headers come last and replace earlier ones of the same name, so a configured
    // Content-Security-Policy or Content-Type wins over the page's own.
    for (const auto& [name, value] : context->config.security.headers) {
      soup_message_headers_replace(headers, name.c_str(), value.c_str());
    }
    // The page's status goes through as it is, so an answer other than 200 still carries the
    // headers set above.
    finish_bytes(request, page.status, headers, std::move(page.body));
  }

  // asset://localhost/<absolute path>: a local file within the asset scope.
  void serve_asset(WebKitURISchemeRequest* request) {
    if (uri_host(webkit_uri_scheme_request_get_uri(request)) != kProtocolHost || context == nullptr) {
      finish_bytes(request, 404, response_headers("text/plain; charset=utf-8"), "not found");
      return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    const auto& scope = context->config.security.asset_protocol;
    // The scope's allow and deny lists travel with the path, so the decision and the opening of
    // the file are both made in there; what comes back is either an open file or a status with a
    // text.
    AssetResponse r = serve_asset_request(path ? path : "", scope.scope_allow, scope.scope_deny);
    SoupMessageHeaders* headers = response_headers(r.content_type);
    for (const auto& [name, value] : r.headers) soup_message_headers_replace(headers, name.c_str(), value.c_str());
    // Anything but 200 is answered from r.body; r.file is used on the 200 path alone.
    if (r.status != 200) {
      finish_bytes(request, r.status, headers, std::move(r.body));
      return;
    }
    // release() hands the descriptor to the stream, and TRUE makes the stream close it. The file
    // is read as WebKit asks for it and not loaded into memory first.
    GInputStream* stream = g_unix_input_stream_new(r.file.release(), TRUE);
    // The application's pages may read the pixels of a vault image they show (an export copies
    // them beside its page); no other origin may.
    soup_message_headers_replace(headers, "Access-Control-Allow-Origin", std::string(kAppOrigin).c_str());
    finish(request, 200, headers, stream, static_cast<gint64>(r.size));
  }

  // ipc://localhost/<command>: one call over the command bridge. Who is calling is checked
  // before a byte of the body is read: a refused caller's body is never read or decoded. The
  // body is read on the loop in slices, so that a large one does not hold the window still, and
  // a large body is decoded on the blocking pool.
  void serve_call(WebKitURISchemeRequest* request) {
    // Taken before any other work, so that durations measured from it include reading and decoding
    // the body.
    const auto received = std::chrono::steady_clock::now();
    SoupMessageHeaders* in = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin = in ? soup_message_headers_get_one(in, "Origin") : nullptr;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (uri_host(webkit_uri_scheme_request_get_uri(request)) != kProtocolHost || method == nullptr ||
        std::string_view(method) != "POST") {
      // Early answers need no extra reference to the request: they finish it before this handler
      // returns.
      answer_call(request, 405, "application/json", json_message("the command bridge takes POST requests only"));
      return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::string_view encoded = path ? path : "";
    while (encoded.starts_with('/')) encoded.remove_prefix(1);
    // Leading slashes are stripped before decoding, so an escaped one stays part of the name:
    // "/a%2Fb" becomes "a%2Fb" and then "a/b". Text that cannot be decoded and an empty name both
    // get 400.
    auto command = percent_decode(encoded);
    if (!command || command->empty()) {
      answer_call(request, 400, "application/json", json_message("the command bridge needs a command name"));
      return;
    }
    BackendHost* h = current_host();
    if (h == nullptr) {
      answer_call(request, 503, "application/json", json_message("the application is not running"));
      return;
    }
    // The label is derived from the view the request came from, not from anything the page sends.
    // The origin is the request's own header, or empty when there is none.
    const std::string label = label_of(webkit_uri_scheme_request_get_web_view(request));
    InvokeRequest call{std::move(*command), base::Json(nullptr), CallerContext{label, label, origin ? origin : ""},
                       received};
    // A refused call still goes to the host, with the null body set above, so that the host gives
    // the answer. Returning here is what keeps the body unread.
    if (!h->admits(call.command, call.caller)) {
      dispatch_call(request, std::move(call));
      return;
    }
    // A call without a Content-Type is decoded as JSON.
    const char* type = in ? soup_message_headers_get_content_type(in, nullptr) : nullptr;
    // From here on the raw pointer passes from step to step, with one holder at a time; abandon or
    // decoded frees it at the end.
    auto* pending = new PendingCall{weak_from_this(), request, webkit_uri_scheme_request_get_http_body(request),
                                    std::move(call), type ? type : "application/json", {}};
    // The answer comes after this handler has returned, so the request needs a reference of its
    // own. abandon and decoded release it.
    g_object_ref(request);
    // Without a stream there is nothing to wait for, and the empty body goes straight to decoding.
    if (pending->stream == nullptr) {
      body_read(pending);
      return;
    }
    // Plain idle priority, lower than input and redraws, so that these run between two slices of a
    // large body.
    g_idle_add(read_body_slice, pending);
  }

  // A call whose body is being read.
  struct PendingCall {
    // Weak, so that a slow body does not keep the backend alive. decoded finds out whether it is
    // gone and answers 503.
    std::weak_ptr<Impl> impl;
    WebKitURISchemeRequest* request;  // one reference held
    GInputStream* stream;             // owned; null for a call without a body
    InvokeRequest call;
    std::string content_type;
    // Grows slice by slice up to kMaxCallBody. The pool task empties it once it has been decoded.
    std::string body;
  };

  // Encodes the text as a JSON string, quotes included, so that it is a valid application/json
  // body: not found becomes "not found" with its quotation marks.
  static std::string json_message(std::string_view text) { return base::json_text(base::Json(std::string(text))); }

  // The call scheme is another origin than the page's, so even an error needs the allow header or
  // the page could not read it. Must run on the loop thread; a reference the caller took on the
  // request stays the caller's to release.
  static void answer_call(WebKitURISchemeRequest* request, int status, std::string_view type, std::string body) {
    SoupMessageHeaders* h = response_headers(type);
    soup_message_headers_replace(h, "Access-Control-Allow-Origin", std::string(kAppOrigin).c_str());
    finish_bytes(request, status, h, std::move(body));
  }

  // Ends a pending call early with an answer of the bridge's own.
  static void abandon(PendingCall* p, int status, std::string_view text) {
    // `p` is gone when this returns, so callers have to leave at once. The request is answered
    // before its reference is released, since that may be the last one.
    answer_call(p->request, status, "application/json", json_message(text));
    if (p->stream) g_object_unref(p->stream);
    g_object_unref(p->request);
    delete p;
  }

  // Reads up to a few megabytes of the body, then lets the loop run until the next slice.
  static gboolean read_body_slice(gpointer data) {
    auto* p = static_cast<PendingCall*>(data);
    // 4 MiB is 64 full reads of 64 KiB. A read may return less, and then more reads follow; the
    // last one can pass the limit by less than one buffer.
    constexpr gsize kSlice = 4u * 1024 * 1024;
    char buf[65536];
    for (gsize taken = 0; taken < kSlice;) {
      GError* error = nullptr;
      // Negative means an error, zero the end of the body, and anything else the number of bytes
      // read, which may be below the buffer's size.
      const gssize n = g_input_stream_read(p->stream, buf, sizeof buf, nullptr, &error);
      if (n < 0) {
        const std::string text = fmt::format("cannot read the call's body: {}", error->message);
        g_error_free(error);
        abandon(p, 400, text);
        return G_SOURCE_REMOVE;
      }
      if (n == 0) {
        // body_read takes over `p` and may free it before returning, so the source must be removed
        // and `p` left alone.
        body_read(p);
        return G_SOURCE_REMOVE;
      }
      // Tested before the append, so the buffer never grows beyond the limit.
      if (p->body.size() + static_cast<gsize>(n) > kMaxCallBody) {
        abandon(p, 413, "the call's arguments are too large");
        return G_SOURCE_REMOVE;
      }
      p->body.append(buf, static_cast<std::size_t>(n));
      taken += static_cast<gsize>(n);
    }
    // Keeps the source attached: the loop calls again with the same `p` once more urgent sources
    // have had their turn.
    return G_SOURCE_CONTINUE;
  }

  // The whole body is in: decoded here when small, on the blocking pool otherwise, and the call
  // handed to the shell on the loop.
  static void body_read(PendingCall* p) {
    if (p->stream) g_object_unref(p->stream);
    // Cleared so that a later step cannot release the stream a second time.
    p->stream = nullptr;
    // 65536 bytes are still decoded on the loop; 65537 go to the pool, where a long parse does not
    // hold up the window.
    constexpr std::size_t kDecodeHere = 64 * 1024;
    if (p->body.size() <= kDecodeHere) return decoded(p, invoke_body_from_http(p->content_type, p->body));
    // The pool task now holds `p` alone: the idle source that filled it is being removed, and the
    // loop sees `p` again when decoded is posted.
    async_runtime().spawn_blocking([p] {
      auto payload = invoke_body_from_http(p->content_type, p->body);
      // The raw text is freed on the worker, so it does not stay in memory beside the decoded
      // payload while the task waits for the loop.
      p->body = {};
      // Back on the loop, because decoded finishes or dispatches a WebKit request.
      on_loop([p, payload = std::move(payload)]() mutable { decoded(p, std::move(payload)); });
    });
  }

  static void decoded(PendingCall* p, base::Result<InvokeBody, std::string> payload) {
    // Takes ownership, so that both ways out free the call. The request's reference is not covered
    // by this and is released by hand on each.
    std::unique_ptr<PendingCall> owned(p);
    auto impl = p->impl.lock();
    if (!payload || impl == nullptr) {
      // This call does not reach the host, so its failure is logged here. The duration is rounded
      // to two decimals: 12.3456 ms becomes 1235 / 100 = 12.35.
      if (!payload) {
        const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - p->call.received);
        base::log::debug("velloran_shell::bridge", "call",
                         {{"command", p->call.command},
                          {"window", p->call.caller.window_label},
                          {"ms", std::round(ms.count() * 100) / 100},
                          {"outcome", "InvalidPayload"}});
      }
      answer_call(p->request, impl ? 400 : 503, "application/json",
                  json_message(payload ? "the application is not running" : payload.error()));
      g_object_unref(p->request);
      return;
    }
    p->call.body = std::move(*payload);
    // dispatch_call takes its own reference to the request when it needs one, so the pending
    // call's can be dropped right after.
    impl->dispatch_call(p->request, std::move(p->call));
    g_object_unref(p->request);
  }

  // Hands the call to the shell; the answer may come from any thread and is finished on the loop.
  void dispatch_call(WebKitURISchemeRequest* request, InvokeRequest call) {
    // Fetched again and not carried over from serve_call: reading a large body takes many turns of
    // the loop, and the host may have changed meanwhile.
    BackendHost* h = current_host();
    if (h == nullptr) {
      answer_call(request, 503, "application/json", json_message("the application is not running"));
      return;
    }
    // Held for the callback below and released after the answer. The host must therefore call back
    // exactly once: without a call the page waits for ever, and a second one would release a
    // reference that is not held.
    g_object_ref(request);
    h->handle_invoke(std::move(call), [request](InvokeResponse response) {
      // The answer's text is written on the thread that answers (a worker for most commands): a
      // reply of many megabytes would otherwise hold the loop, and the page's paint with it.
      const int status = response.ok ? 200 : 400;
      // Noted now, because response.body is replaced before the content type is chosen.
      const bool json = std::holds_alternative<base::Json>(response.body);
      std::string body;
      if (json) {
        body = base::json_text(std::get<base::Json>(response.body));
      } else {
        const auto& bytes = std::get<Bytes>(response.body);
        body.assign(bytes.begin(), bytes.end());
      }
      // Frees the answer's pieces before the trim below, which can give back only memory that is
      // already free.
      response.body = base::Json();
      // Such a reply is built of many small pieces, now freed into the heap of the worker that
      // made them, which keeps their pages: at 100000 notes the program held 120 MB more after
      // its page had loaded. They go back to the system here, never on the loop, which a trim
      // would hold for milliseconds.
      if (body.size() >= kLongAnswerBytes && !g_main_context_is_owner(g_main_context_default())) {
        platform::release_free_heap();
      }
      // A WebKit request may be finished on the loop thread alone, so the finished text moves
      // there and the reference is dropped there too.
      on_loop([request, status, json, body = std::move(body)]() mutable {
        answer_call(request, status, json ? "application/json" : "application/octet-stream", std::move(body));
        g_object_unref(request);
      });
    });
  }

  // Tells the host while the window is still listed in `windows`; window_gone brings the second
  // notice once it has been destroyed.
  void window_closing(GtkWidget* widget) {
    for (const auto& [label, w] : windows) {
      if (w.window != widget) continue;
      if (BackendHost* h = current_host()) h->window_closing(label);
      // Leaves right after the host has been called: if the host changes `windows`, the loop's
      // iterator may no longer be valid.
      return;
    }
  }

  // Windows whose page is being asked whether it keeps them (loop thread only).
  std::set<std::string> asking_to_close;

  // The user closes a window: its application page is asked first (kCloseRequestedEvent).
  // Returns true while the window stays open.
  bool close_requested(GtkWidget* widget) {
    // Copied out of the map, since the label is needed by callbacks that run long after this
    // search.
    std::string label;
    WebKitWebView* view = nullptr;
    for (const auto& [l, w] : windows) {
      if (w.window == widget) {
        label = l;
        view = w.view;
      }
    }
    // A widget that is not listed has no page to ask, so GTK may go on and destroy it.
    if (label.empty()) return false;
    const char* uri = webkit_web_view_get_uri(view);
    // A page that is missing, still loading or not the application's own cannot answer. The host
    // is told at once, and returning false lets GTK destroy the window.
    if (uri == nullptr || !is_app_page(uri) || webkit_web_view_is_loading(view)) {
      window_closing(widget);
      return false;
    }
    if (!asking_to_close.insert(label).second) return true;  // the page's answer is awaited
    // The entries become the arguments `name` and `label` of the script. They are passed as values
    // and not pasted into its text, so they need no quoting.
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(std::string(kCloseRequestedEvent).c_str()));
    g_variant_builder_add(&args, "{sv}", "label", g_variant_new_string(label.c_str()));
    // Two copies are made, one for the answer and one for the timer, because either callback may
    // come last; each frees its own.
    struct Ask {
      std::weak_ptr<Impl> impl;
      std::string label;
    };
    // dispatchEvent returns false when a listener called preventDefault on the cancelable event.
    // The script negates that, so true means that the page keeps its window, and a page without a
    // listener yields false.
    webkit_web_view_call_async_javascript_function(
        view,
        "return !window.dispatchEvent(new CustomEvent('velloran:event', "
        "{cancelable: true, detail: {event: name, payload: {window: label}}}));",
        -1, g_variant_builder_end(&args), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Ask> ask(static_cast<Ask*>(data));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          // An error or a result that is not a boolean counts as not kept, so a page with a broken
          // script cannot hold its window open.
          const bool kept = value != nullptr && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
          if (error) g_error_free(error);
          if (value) g_object_unref(value);
          if (auto impl = ask->impl.lock()) impl->close_answered(ask->label, kept);
        },
        new Ask{weak_from_this(), label});
    // Covers a page that does not answer, for instance because its script is stuck: silence for
    // kCloseAnswerMs is treated as consent.
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, kCloseAnswerMs,
        [](gpointer data) -> gboolean {
          const auto* ask = static_cast<Ask*>(data);
          if (auto impl = ask->impl.lock()) impl->close_answered(ask->label, false);
          return G_SOURCE_REMOVE;
        },
        new Ask{weak_from_this(), label}, [](gpointer data) { delete static_cast<Ask*>(data); });
    // Stops GTK's default handling of "delete-event", which would destroy the window at once.
    // close_answered does that later if the page agrees.
    return true;
  }

  // The page's answer (or its silence): a window it does not keep closes now.
  void close_answered(const std::string& label, bool kept) {
    // erase returns 0 when no question is open for this label, and then nothing is left to do. A
    // page that keeps its window ends the question as well, so the next click asks again.
    if (asking_to_close.erase(label) == 0 || kept) return;
    // Looked up afresh by label, because the window may have gone by another way while the page
    // was thinking.
    const auto it = windows.find(label);
    if (it == windows.end()) return;
    // Copied before the destroy, which runs window_gone and erases the entry `it` points to.
    GtkWidget* widget = it->second.window;
    window_closing(widget);
    gtk_widget_destroy(widget);  // "destroy" tells the shell
  }

  // Runs from the "destroy" signal, whatever caused it. The entry is removed before the host hears
  // of it, so a host that asks about the label then is told that the window does not exist.
  void window_gone(GtkWidget* widget) {
    std::string label;
    for (auto it = windows.begin(); it != windows.end(); ++it) {
      if (it->second.window == widget) {
        // Copied before the erase, which frees the key.
        label = it->first;
        windows.erase(it);
        break;
      }
    }
    if (label.empty()) return;
    if (BackendHost* h = current_host()) h->window_destroyed(label);
  }
};

base::Result<std::shared_ptr<WebKitBackend>, std::string> WebKitBackend::create() {
  // Unlike gtk_init, the check variant returns on failure and does not end the process, so the
  // caller gets a message. It has to succeed before any WebKit object is made.
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // A variable that is set but empty counts as not set.
    if ((display == nullptr || *display == '\0') && (wayland == nullptr || *wayland == '\0')) {
      return base::fail(std::string("no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set)"));
    }
    return base::fail(fmt::format("cannot open the display {}", display ? display : wayland));
  }
  auto impl = std::make_shared<Impl>();
  // Not possible in Impl's constructor: the handlers take weak_from_this(), which yields a usable
  // reference only once make_shared has finished.
  impl->register_schemes();
  return std::shared_ptr<WebKitBackend>(new WebKitBackend(std::move(impl)));
}

WebKitBackend::~WebKitBackend() {
  for (auto& [label, w] : impl_->windows) {
    // Without this, destroying the window would run window_gone, which erases from `windows` while
    // this loop walks it. The match on impl_.get() finds the "delete-event" and "destroy"
    // handlers, connected with the same pointer; the host therefore gets no notice of these
    // closings.
    g_signal_handlers_disconnect_matched(w.window, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, impl_.get());
    gtk_widget_destroy(w.window);
  }
  impl_->windows.clear();
  for (auto& [label, w] : impl_->foreign) gtk_widget_destroy(w.window);
  impl_->foreign.clear();
}

// Neither pointer is owned. Call it before create_window, which reads the icon from the context
// and the page scripts from the host while building a window; windows made earlier do not receive
// them afterwards.
void WebKitBackend::attach(BackendHost* host, const BuiltInContext* context) {
  std::lock_guard lock(impl_->host_mu);
  impl_->host = host;
  impl_->context = context;
}

void WebKitBackend::run_loop() {
  std::weak_ptr<Impl> weak = impl_;
  // Posted before the loop starts, so that loop_started runs from inside the running loop.
  on_loop([weak] {
    auto impl = weak.lock();
    if (!impl) return;
    if (BackendHost* h = impl->current_host()) h->loop_started();
  });
  impl_->loop_running = true;
  // gtk_main_quit can end only a loop that is running, so an earlier quit() is caught by the flag.
  // One that comes between this test and gtk_main is caught by the task it posted.
  if (!impl_->quit_requested.load()) gtk_main();
  impl_->loop_running = false;
}

void WebKitBackend::wake() {
  // exchange returns the old value: of three wakes before the loop gets round to it, the first
  // posts a task and the other two return here.
  if (impl_->wake_pending.exchange(true)) return;
  std::weak_ptr<Impl> weak = impl_;
  on_loop([weak] {
    auto impl = weak.lock();
    if (!impl) return;
    // Cleared before the drain. A wake that arrives while the queue is being drained then posts a
    // new task, where clearing it afterwards could lose that wake.
    impl->wake_pending = false;
    if (BackendHost* h = impl->current_host()) h->drain_main_queue();
  });
}

void WebKitBackend::quit() {
  // Set before the task is posted, so that it also works when no loop is running yet.
  impl_->quit_requested = true;
  on_loop([] {
    // gtk_main_quit needs a running loop, and the task may run when there is none.
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

namespace {

// Deleted together with its signal handler. `backend` is not owned: the view has to go before the
// WebKitBackend does, and the backend's destructor sees to that by destroying the windows.
struct ScriptDialogs {
  WebKitBackend* backend;
  std::string label;
};

// Shows a page's alert or confirm box as a message dialog; other boxes stay the engine's own.
gboolean native_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer data) {
  const auto* owner = static_cast<ScriptDialogs*>(data);
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  // FALSE leaves prompt and before-unload boxes to WebKit's default handling.
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  DialogRequest r;
  r.kind = DialogRequest::Kind::Message;
  r.parent = owner->label;
  const char* title = webkit_web_view_get_title(view);
  r.title = title ? title : "";
  r.message = webkit_script_dialog_get_message(dialog);
  r.buttons = type == WEBKIT_SCRIPT_DIALOG_CONFIRM ? DialogRequest::Buttons::OkCancel : DialogRequest::Buttons::Ok;
  // The page waits until the dialog is closed, which happens once the user answered.
  webkit_script_dialog_ref(dialog);
  // Relies on show_dialog answering once, by a response or by the dialog's destruction, so that
  // the reference taken above is released and the page goes on in either case.
  owner->backend->show_dialog(std::move(r), [dialog, type](DialogAnswer answer) {
    // The result has to be set before the close, which lets the page's script continue. It exists
    // for confirm boxes alone, hence the test.
    if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM) webkit_script_dialog_confirm_set_confirmed(dialog, answer.confirmed);
    webkit_script_dialog_close(dialog);
    webkit_script_dialog_unref(dialog);
  });
  // Says that the box is taken care of, so WebKit shows none of its own.
  return TRUE;
}

// What a window's page may load in its place: the application's own pages, and the empty and
// inline documents a frame may start with.
bool stays_in_app(std::string_view uri) {
  // The two about: addresses must match exactly: "about:blank#x" is not covered by them.
  return is_app_page(uri) || uri == "about:blank" || uri == "about:srcdoc";
}

// One per view, deleted when the handler is disconnected. The weak reference keeps a view from
// holding the backend alive.
struct NavigationPolicy {
  std::weak_ptr<WebKitBackend::Impl> impl;
  std::string label;
};

// A window stays on the application's own origin: every navigation elsewhere, and every new
// window, is refused. A link the user followed goes to the opener instead, whose scope decides
// whether the desktop opens it.
gboolean decide_navigation(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                           gpointer data) {
  // Decisions about responses are left to WebKit, as FALSE means not handled.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = target ? target : "";
  // Applies to navigation in place only: a request for a new window is refused even when it leads
  // to one of the application's pages.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && stays_in_app(uri)) return FALSE;
  // The decision is made here, so each return below has to be TRUE; otherwise WebKit would go on
  // to its default handling.
  webkit_policy_decision_ignore(decision);
  const auto* policy = static_cast<NavigationPolicy*>(data);
  const bool followed = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  base::log::info(kLogTarget, "navigation away from the application refused",
                  {{"window", policy->label}, {"uri", base::to_valid_utf8(uri)}, {"link", followed}});
  // Navigation that a script started ends here: it is logged but not offered to the desktop.
  if (!followed) return TRUE;
  auto impl = policy->impl.lock();
  BackendHost* host = impl ? impl->current_host() : nullptr;
  const char* page = webkit_web_view_get_uri(view);
  // The host gets the page the link was on as well as its target, so it can judge both.
  if (host != nullptr) host->open_elsewhere(policy->label, page ? page : "", uri);
  return TRUE;
}

}  // namespace

base::Result<void, std::string> WebKitBackend::create_window(const WindowSettings& s) {
  // Labels are the keys of `windows`; a second window under the same one would overwrite the first
  // entry and leave that window out of reach.
  if (impl_->windows.contains(s.label)) return base::fail(fmt::format("a window labelled `{}` exists", s.label));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(window);
  gtk_window_set_title(win, s.title.c_str());
  gtk_window_set_default_size(win, static_cast<gint>(s.size.width), static_cast<gint>(s.size.height));
  // GTK looks only at the fields whose bit is in `hints`, so a limit that is not given can stay
  // zero without meaning a size of zero.
  GdkGeometry geometry{};
  int hints = 0;
  if (s.min_size) {
    geometry.min_width = static_cast<gint>(s.min_size->width);
    geometry.min_height = static_cast<gint>(s.min_size->height);
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (s.max_size) {
    geometry.max_width = static_cast<gint>(s.max_size->width);
    geometry.max_height = static_cast<gint>(s.max_size->height);
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints != 0) gtk_window_set_geometry_hints(win, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  gtk_window_set_resizable(win, s.resizable);
  gtk_window_set_decorated(win, s.decorations);
  gtk_window_set_deletable(win, s.closable);
  gtk_window_set_accept_focus(win, s.focusable);
  gtk_window_set_focus_on_map(win, s.focus);
  gtk_window_set_keep_above(win, s.always_on_top);
  gtk_window_set_keep_below(win, s.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(win, s.skip_taskbar);
  if (s.visible_on_all_workspaces) gtk_window_stick(win);
  if (s.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  if (s.position) gtk_window_move(win, static_cast<gint>(s.position->x), static_cast<gint>(s.position->y));
  if (s.maximized) gtk_window_maximize(win);
  if (s.fullscreen) gtk_window_fullscreen(win);

  // The pixel count must fit exactly, as the pixbuf reads width * height * 4 bytes: a 32 x 32 icon
  // needs 4096. Starting the product with std::size_t keeps it from overflowing a narrower type.
  if (const BuiltInContext* ctx = impl_->context; ctx && ctx->default_window_icon.width > 0 &&
                                                  ctx->default_window_icon.rgba.size() ==
                                                      std::size_t{ctx->default_window_icon.width} *
                                                          ctx->default_window_icon.height * 4) {
    const Icon& icon = ctx->default_window_icon;
    // The pixels are not copied, so the context's icon has to live as long as any window that
    // shows it.
    GBytes* pixels = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
    // Eight bits for each of four channels, in rows without padding, so a row is width * 4 bytes:
    // 128 for a 32 pixel icon.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                  static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
    gtk_window_set_icon(win, pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(pixels);
  }

  // Uses the shared context, because the schemes are registered there; a view from the default
  // context could not load the application's pages.
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(impl_->web_context));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_javascript(settings, !s.javascript_disabled);
  // Developer tools and the user agent are optional; left out, WebKit's defaults stay.
  if (s.devtools) webkit_settings_set_enable_developer_extras(settings, *s.devtools);
  if (s.user_agent) webkit_settings_set_user_agent(settings, s.user_agent->c_str());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // The plugins' scripts run in the top frame of every page the view loads, before the page's own.
  if (BackendHost* host = impl_->current_host()) {
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    for (const std::string& source : host->page_scripts()) {
      // The two null lists name no addresses to allow or to block, so the script is not limited to
      // certain pages.
      WebKitUserScript* script =
          webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, script);
      webkit_user_script_unref(script);
    }
  }
  // The end of a web process is logged and no more: the page is not reloaded, and the window keeps
  // its entry.
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason reason, gpointer) {
                     const char* uri = webkit_web_view_get_uri(v);
                     base::log::warn(kLogTarget, "the web process of a page ended",
                                     {{"uri", uri ? uri : ""}, {"reason", static_cast<int>(reason)}});
                   }),
                   nullptr);

  // Connected before the first load, so that this load passes decide_navigation too.
  g_signal_connect_data(view, "decide-policy", G_CALLBACK(decide_navigation),
                        new NavigationPolicy{impl_, s.label},
                        [](gpointer data, GClosure*) { delete static_cast<NavigationPolicy*>(data); },
                        static_cast<GConnectFlags>(0));

  // Entered before the page loads: its first call needs the label that label_of finds here, or the
  // host would see an empty caller.
  impl_->windows[s.label] = Impl::Window{window, view};
  // The page's alert and confirm boxes are the desktop's own message dialogs.
  g_signal_connect_data(view, "script-dialog", G_CALLBACK(native_script_dialog), new ScriptDialogs{this, s.label},
                        [](gpointer data, GClosure*) { delete static_cast<ScriptDialogs*>(data); },
                        static_cast<GConnectFlags>(0));
  // The data is Impl's plain pointer and not a weak reference, so the backend's destructor has to
  // disconnect this handler and the next one. TRUE keeps the window open.
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer data) -> gboolean {
                     return static_cast<Impl*>(data)->close_requested(w) ? TRUE : FALSE;
                   }),
                   impl_.get());
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer data) {
                     static_cast<Impl*>(data)->window_gone(w);
                   }),
                   impl_.get());
  // Comes after the scripts, the handlers and the map entry, since the page may begin to run and
  // call back as soon as the loop turns.
  webkit_web_view_load_uri(view, app_page_url(s.url).c_str());
  if (s.visible) {
    gtk_widget_show_all(window);
  } else {
    // The window stays hidden, but its view is marked as shown, so that it appears with the window
    // later on.
    gtk_widget_show(GTK_WIDGET(view));
  }
  return {};
}

// Must run on the loop thread, as it uses the map and GTK directly. An error means an unknown
// label, or a drag without a pointer; for the rest success means that the window manager was
// asked, not that it has acted.
base::Result<void, std::string> WebKitBackend::window_request(const std::string& label, WindowRequest request) {
  const auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) return base::fail(fmt::format("window `{}` does not exist", label));
  GtkWindow* win = GTK_WINDOW(it->second.window);
  switch (request) {
    case WindowRequest::Show:
      gtk_widget_show_all(GTK_WIDGET(win));
      break;
    case WindowRequest::Hide:
      gtk_widget_hide(GTK_WIDGET(win));
      break;
    case WindowRequest::Unminimize:
      gtk_window_deiconify(win);
      break;
    case WindowRequest::SetFocus:
      gtk_window_present(win);
      break;
    case WindowRequest::Close:
      // Closes without asking the page, unlike a close by the user. The host gets both notices:
      // closing here, and destroyed from window_gone, which also invalidates `it`.
      impl_->window_closing(GTK_WIDGET(win));
      gtk_widget_destroy(GTK_WIDGET(win));  // "destroy" tells the shell
      break;
    case WindowRequest::ToggleMaximize:
      if (gtk_window_is_maximized(win)) {
        gtk_window_unmaximize(win);
      } else {
        gtk_window_maximize(win);
      }
      break;
    case WindowRequest::StartDragging: {
      // The move follows the pointer from where it is; the window manager takes it from there.
      GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(win));
      GdkDevice* pointer = display ? gdk_seat_get_pointer(gdk_display_get_default_seat(display)) : nullptr;
      if (pointer == nullptr) return base::fail(std::string("no pointer to drag the window with"));
      gint x = 0;
      gint y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      // Begins the drag as if button 1 were held at the pointer's position on the screen. The time
      // is that of the event being handled, or GDK_CURRENT_TIME when there is none.
      gtk_window_begin_move_drag(win, 1, x, y, gtk_get_current_event_time());
      break;
    }
  }
  return {};
}

void WebKitBackend::emit_to_pages(const std::string& event, const base::Json& payload) {
  std::weak_ptr<Impl> weak = impl_;
  // The payload is turned into text once, on the calling thread, so the caller's object is not
  // needed later and the loop does not spend time on it.
  on_loop([weak, event, text = base::json_text(payload)] {
    auto impl = weak.lock();
    if (!impl) return;
    for (const auto& [label, w] : impl->windows) {
      // Only the application's own pages hear the back end.
      const char* uri = webkit_web_view_get_uri(w.view);
      // A view without an address has loaded nothing yet. Such windows miss the event; it is not
      // kept for them.
      if (uri == nullptr || !is_app_page(uri)) continue;
      GVariantBuilder args;
      g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(event.c_str()));
      // Goes over as a string that the page parses: as an argument it needs no escaping inside the
      // script.
      g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(text.c_str()));
      // No callback is given, so an exception in a page's listener is not reported here.
      webkit_web_view_call_async_javascript_function(
          w.view,
          "window.dispatchEvent(new CustomEvent('velloran:event', "
          "{detail: {event: name, payload: JSON.parse(payload)}}));",
          -1, g_variant_builder_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
    }
  });
}

void WebKitBackend::send_to_channel(const std::string& label, std::uint64_t id, const base::Json& message) {
  std::weak_ptr<Impl> weak = impl_;
  on_loop([weak, label, id, text = base::json_text(message)] {
    auto impl = weak.lock();
    // The lookup needs a live Impl. Without one the iterator is an empty placeholder, and the test
    // below checks `impl` first so that it is not compared.
    const auto it = impl ? impl->windows.find(label) : decltype(impl->windows)::iterator{};
    if (!impl || it == impl->windows.end()) return;
    const char* uri = webkit_web_view_get_uri(it->second.view);
    if (uri == nullptr || !is_app_page(uri)) return;
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    // JavaScript numbers are doubles, so an id arrives exactly up to 2^53 = 9007199254740992;
    // larger ones may be rounded.
    g_variant_builder_add(&args, "{sv}", "id", g_variant_new_double(static_cast<double>(id)));
    g_variant_builder_add(&args, "{sv}", "message", g_variant_new_string(text.c_str()));
    webkit_web_view_call_async_javascript_function(
        it->second.view,
        "window.dispatchEvent(new CustomEvent('velloran:channel', {detail: {id, message: JSON.parse(message)}}));", -1,
        g_variant_builder_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

namespace {

// Runs `body` in `view` once its page has loaded: a script started while a page loads is lost
// with the document it ran in.
void run_when_loaded(std::weak_ptr<WebKitBackend::Impl> weak, std::string label, std::string body,
                     WebKitBackend::ScriptDone done);

}  // namespace

void WebKitBackend::run_in_page(const std::string& label, std::string body, ScriptDone done) {
  std::weak_ptr<Impl> weak = impl_;
  // Posted even when the caller is on the loop already, so `done` is not called before run_in_page
  // returns.
  on_loop([weak, label, body = std::move(body), done = std::move(done)]() mutable {
    run_when_loaded(weak, std::move(label), std::move(body), std::move(done));
  });
}

namespace {

// Runs on the loop thread and tries again every 50 ms while the page loads: with a load of 120 ms
// it looks at about 0, 50, 100 and 150 ms and starts the script on the last. The view is looked up
// by label each time, so a window closed in between ends the wait with an error.
void run_when_loaded(std::weak_ptr<WebKitBackend::Impl> weak, std::string label, std::string body,
                     WebKitBackend::ScriptDone done) {
  using ScriptDone = WebKitBackend::ScriptDone;
  {
    auto impl = weak.lock();
    WebKitWebView* view = impl ? impl->view_of(label) : nullptr;
    if (view == nullptr) {
      done(base::fail(fmt::format("window `{}` does not exist", label)));
      return;
    }
    if (webkit_web_view_is_loading(view)) {
      // Carries the arguments to the next attempt, which moves them out again; the destroy notify
      // then deletes the emptied struct.
      struct Later {
        std::weak_ptr<WebKitBackend::Impl> weak;
        std::string label, body;
        ScriptDone done;
      };
      g_timeout_add_full(
          G_PRIORITY_DEFAULT, 50,
          [](gpointer data) -> gboolean {
            auto* l = static_cast<Later*>(data);
            run_when_loaded(std::move(l->weak), std::move(l->label), std::move(l->body), std::move(l->done));
            return G_SOURCE_REMOVE;
          },
          new Later{std::move(weak), std::move(label), std::move(body), std::move(done)},
          [](gpointer data) { delete static_cast<Later*>(data); });
      return;
    }
    // `body` is the body of a function, so it has to use `return` to give a value, and a promise
    // it returns is awaited before the callback runs.
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<ScriptDone> done(static_cast<ScriptDone*>(data));
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          // No value means that the script threw or could not run; the error's text goes to the
          // caller when there is one.
          if (value == nullptr) {
            std::string text = error ? error->message : "the script failed";
            if (error) g_error_free(error);
            (*done)(base::fail(std::move(text)));
            return;
          }
          base::Json json;
          // A script that returns nothing yields undefined, which has no JSON form; `json` then
          // keeps its default value, as it does when the conversion gives no text.
          if (!jsc_value_is_undefined(value)) {
            char* text = jsc_value_to_json(value, 0);
            if (text != nullptr) {
              json = base::Json::parse(text, nullptr, false);
              g_free(text);
            }
          }
          g_object_unref(value);
          (*done)(std::move(json));
        },
        new ScriptDone(std::move(done)));
  }
}

}  // namespace

// A label that is already open gets its view reused, so repeated calls load one page after another
// in the same window.
void WebKitBackend::open_foreign_page(const std::string& label, std::string uri, std::string html) {
  std::weak_ptr<Impl> weak = impl_;
  on_loop([weak, label, uri = std::move(uri), html = std::move(html)] {
    auto impl = weak.lock();
    if (!impl) return;
    WebKitWebView* view = nullptr;
    if (const auto it = impl->foreign.find(label); it != impl->foreign.end()) {
      view = it->second.view;
    } else {
      GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
      // Out of the way of the application's window, whose top left a test may click.
      gtk_window_move(GTK_WINDOW(window), 860, 480);
      // Shares the context, so the custom schemes work here too. The view goes into `foreign`,
      // without the navigation policy, the page scripts and the close handling that create_window
      // sets up.
      view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(impl->web_context));
      gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
      gtk_widget_show_all(window);
      impl->foreign[label] = Impl::Window{window, view};
    }
    // With `html` given, nothing is fetched from `uri`: it serves as the base address of the text.
    if (html.empty()) {
      webkit_web_view_load_uri(view, uri.c_str());
    } else {
      webkit_web_view_load_html(view, html.c_str(), uri.c_str());
    }
  });
}

void WebKitBackend::page_title(const std::string& label, std::function<void(base::Result<std::string, std::string>)> done) {
  std::weak_ptr<Impl> weak = impl_;
  on_loop([weak, label, done = std::move(done)] {
    auto impl = weak.lock();
    WebKitWebView* view = impl ? impl->view_of(label) : nullptr;
    if (view == nullptr) return done(base::fail(fmt::format("no page `{}`", label)));
    const char* uri = webkit_web_view_get_uri(view);
    const char* title = webkit_web_view_get_title(view);
    // Address and title are separated by one newline, which is there even when either is empty, so
    // a caller can split at the first one.
    done(fmt::format("{}\n{}", uri ? uri : "", title ? title : ""));
  });
}

void WebKitBackend::snapshot(const std::string& label, std::string png_path, SnapshotDone done) {
  std::weak_ptr<Impl> weak = impl_;
  on_loop([weak, label, png_path = std::move(png_path), done = std::move(done)]() mutable {
    auto impl = weak.lock();
    WebKitWebView* view = impl ? impl->view_of(label) : nullptr;
    if (view == nullptr) {
      done(base::fail(fmt::format("window `{}` does not exist", label)));
      return;
    }
    // Keeps the path and the callback until WebKit has drawn the picture; the finish callback owns
    // and frees it.
    struct Pending {
      std::string path;
      SnapshotDone done;
    };
    // Captures the part of the page that is visible in the view, not its full length.
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Pending> p(static_cast<Pending*>(data));
          GError* error = nullptr;
          cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (surface == nullptr) {
            std::string text = error ? error->message : "no snapshot";
            if (error) g_error_free(error);
            p->done(base::fail(std::move(text)));
            return;
          }
          // The status is kept before the surface is destroyed, and a failed write is reported
          // with the path and cairo's own text.
          const cairo_status_t status = cairo_surface_write_to_png(surface, p->path.c_str());
          cairo_surface_destroy(surface);
          if (status != CAIRO_STATUS_SUCCESS) {
            p->done(base::fail(fmt::format("cannot write {}: {}", p->path, cairo_status_to_string(status))));
            return;
          }
          p->done({});
        },
        new Pending{std::move(png_path), std::move(done)});
  });
}

}  // namespace velloran::shell

namespace velloran::shell {

void WebKitBackend::on_loop_thread(std::function<void()> f) { on_loop(std::move(f)); }

void WebKitBackend::close_as_user(const std::string& label) {
  std::weak_ptr<Impl> weak = impl_;
  on_loop([weak, label] {
    auto impl = weak.lock();
    if (!impl) return;
    const auto it = impl->windows.find(label);
    // gtk_window_close goes through "delete-event", so the page is asked as it is for a real
    // click. WindowRequest::Close skips that question.
    if (it != impl->windows.end()) gtk_window_close(GTK_WINDOW(it->second.window));
  });
}

// Reads GTK directly, so it belongs on the loop thread. The result has the form that
// set_window_geometry takes.
base::Result<WindowGeometry, std::string> WebKitBackend::window_geometry(const std::string& label) {
  const auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) return base::fail(fmt::format("window `{}` does not exist", label));
  GtkWindow* win = GTK_WINDOW(it->second.window);
  WindowGeometry g;
  gtk_window_get_position(win, &g.x, &g.y);
  gtk_window_get_size(win, &g.width, &g.height);
  g.maximized = gtk_window_is_maximized(win);
  g.visible = gtk_widget_get_visible(GTK_WIDGET(win));
  g.decorated = gtk_window_get_decorated(win);
  // The GdkWindow exists once the window has been realized; before that, fullscreen and minimized
  // keep their defaults.
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(win))) {
    const GdkWindowState state = gdk_window_get_state(gdk);
    g.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    g.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  }
  g.focused = gtk_window_is_active(win);
  return g;
}

base::Result<WindowInfo, std::string> WebKitBackend::window_info(const std::string& label) {
  const auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) return base::fail(fmt::format("window `{}` does not exist", label));
  GtkWindow* win = GTK_WINDOW(it->second.window);
  WindowInfo info;
  const char* title = gtk_window_get_title(win);
  info.title = title ? title : "";
  info.scale_factor = gtk_widget_get_scale_factor(GTK_WIDGET(win));
  gtk_window_get_position(win, &info.outer_x, &info.outer_y);
  gtk_window_get_size(win, &info.outer_width, &info.outer_height);
  // Without a GdkWindow the frame is unknown, so inner and outer position start out equal.
  info.inner_x = info.outer_x;
  info.inner_y = info.outer_y;
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(win))) {
    // The frame extents include the window manager's decorations, while the origin is where the
    // content begins: a frame at y = 100 with a title bar of 30 pixels gives an inner y of 130.
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    info.outer_x = frame.x;
    info.outer_y = frame.y;
    info.outer_width = frame.width;
    info.outer_height = frame.height;
    gdk_window_get_origin(gdk, &info.inner_x, &info.inner_y);
  }
  info.resizable = gtk_window_get_resizable(win);
  // GTK has no separate switch for maximizing, so it follows whether the window can be resized.
  info.maximizable = info.resizable;
  info.minimizable = gtk_window_get_type_hint(win) == GDK_WINDOW_TYPE_HINT_NORMAL;
  info.closable = gtk_window_get_deletable(win);
  info.enabled = gtk_widget_get_sensitive(GTK_WIDGET(win));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(win));
  // Taken from the state the window manager reports, so it is false before the window is realized,
  // whatever was asked for.
  info.always_on_top = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ABOVE) != 0;
  gboolean dark = FALSE;
  // One setting for the whole application, so the answer is the same for all its windows.
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  info.theme = dark ? "dark" : "light";
  return info;
}

base::Result<void, std::string> WebKitBackend::set_window_theme(const std::string& label, std::optional<Theme> theme) {
  if (!impl_->windows.contains(label)) return base::fail(fmt::format("window `{}` does not exist", label));
  // GTK keeps one preference for the application's windows; the pages' prefers-color-scheme
  // follows it. Without a theme of its own the window follows the desktop's setting again.
  GtkSettings* settings = gtk_settings_get_default();
  if (theme) {
    g_object_set(settings, "gtk-application-prefer-dark-theme", *theme == Theme::Dark ? TRUE : FALSE, nullptr);
  } else {
    gtk_settings_reset_property(settings, "gtk-application-prefer-dark-theme");
  }
  return {};
}

namespace {

// Whether any part of the rectangle lies on a monitor: a position saved on a screen that is no
// longer attached is not restored, so that the window does not open out of sight.
bool on_some_monitor(int x, int y, int width, int height) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return false;
  // A size of zero would overlap nothing, so at least one pixel is tested. On a single 1920 x 1080
  // monitor at the origin, a window at x = 1900 still shows 20 columns and passes, while one at x
  // = 1920 does not.
  const GdkRectangle window{x, y, std::max(width, 1), std::max(height, 1)};
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkRectangle area;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
    if (gdk_rectangle_intersect(&window, &area, nullptr)) return true;
  }
  return false;
}

}  // namespace

// Applies what window_geometry saved, except minimized and focused, which are not restored. Must
// run on the loop thread.
base::Result<void, std::string> WebKitBackend::set_window_geometry(const std::string& label, const WindowGeometry& g) {
  const auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) return base::fail(fmt::format("window `{}` does not exist", label));
  GtkWindow* win = GTK_WINDOW(it->second.window);
  gtk_window_set_decorated(win, g.decorated);
  // A width or height of zero or less leaves the present size alone.
  if (g.width > 0 && g.height > 0) gtk_window_resize(win, g.width, g.height);
  if (on_some_monitor(g.x, g.y, g.width, g.height)) gtk_window_move(win, g.x, g.y);
  // Comes after the size and position, which describe the window's normal state and would not take
  // hold on one that is already maximized or fullscreen.
  if (g.maximized) {
    gtk_window_maximize(win);
  } else {
    gtk_window_unmaximize(win);
  }
  if (g.fullscreen) {
    gtk_window_fullscreen(win);
  } else {
    gtk_window_unfullscreen(win);
  }
  if (g.visible) {
    gtk_widget_show_all(GTK_WIDGET(win));
  } else {
    gtk_widget_hide(GTK_WIDGET(win));
  }
  return {};
}

namespace {

// Shared by a dialog's two handlers and freed by the one for "destroy", which comes last. `done`
// is emptied when it is called, so the answer goes out once.
struct OpenDialog {
  std::weak_ptr<WebKitBackend::Impl> impl;
  DialogRequest::Kind kind;
  DialogDone done;
};

DialogAnswer answer_of(GtkWidget* dialog, DialogRequest::Kind kind, int response) {
  DialogAnswer a;
  if (kind == DialogRequest::Kind::Message) {
    // Closing the box by its title bar gives another response and so counts as not confirmed.
    a.confirmed = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
    return a;
  }
  if (response != GTK_RESPONSE_ACCEPT) return a;
  // The list and its strings belong to the caller: each name is freed after it has been copied,
  // then the list itself.
  GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
  for (GSList* f = files; f != nullptr; f = f->next) {
    a.paths.emplace_back(static_cast<char*>(f->data));
    g_free(f->data);
  }
  g_slist_free(files);
  // Accepted without a usable file name counts as not confirmed, so a confirmed file answer has at
  // least one path.
  a.confirmed = !a.paths.empty();
  return a;
}

// A folder is opened as it is. For Save, "/data/export.pdf" opens "/data" if that exists and
// offers "export.pdf" as the name; if it does not, the name is offered in the chooser's own
// folder. Otherwise the file is preselected.
void set_default_path(GtkFileChooser* chooser, const DialogRequest& r) {
  if (!r.default_path || r.default_path->empty()) return;
  const std::string& p = *r.default_path;
  if (g_file_test(p.c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(chooser, p.c_str());
    return;
  }
  if (r.kind == DialogRequest::Kind::Save) {
    gchar* dir = g_path_get_dirname(p.c_str());
    gchar* base = g_path_get_basename(p.c_str());
    if (g_file_test(dir, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, dir);
    gtk_file_chooser_set_current_name(chooser, base);
    g_free(dir);
    g_free(base);
  } else {
    gtk_file_chooser_set_filename(chooser, p.c_str());
  }
}

// Builds the dialog without showing it. The response codes given to the buttons must match those
// answer_of takes as a yes: OK and YES for a message, ACCEPT for files.
GtkWidget* make_dialog(const DialogRequest& r, GtkWindow* parent) {
  if (r.kind == DialogRequest::Kind::Message) {
    GtkMessageType type = GTK_MESSAGE_INFO;
    if (r.level == DialogRequest::Level::Warning) type = GTK_MESSAGE_WARNING;
    if (r.level == DialogRequest::Level::Error) type = GTK_MESSAGE_ERROR;
    // A box that offers a choice gets the question icon, unless a warning or error level was asked
    // for.
    if (r.buttons != DialogRequest::Buttons::Ok && type == GTK_MESSAGE_INFO) type = GTK_MESSAGE_QUESTION;
    // The message goes in through "%s", so a percent sign in it is not read as a format.
    // DESTROY_WITH_PARENT means that a closing window takes its box along, and the "destroy"
    // handler then answers as a cancel.
    GtkWidget* d = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                          GTK_BUTTONS_NONE, "%s", r.message.c_str());
    const auto label = [](const std::optional<std::string>& given, const char* fallback) {
      return given ? given->c_str() : fallback;
    };
    switch (r.buttons) {
      case DialogRequest::Buttons::Ok:
        gtk_dialog_add_button(GTK_DIALOG(d), label(r.ok_label, "_OK"), GTK_RESPONSE_OK);
        break;
      case DialogRequest::Buttons::OkCancel:
        gtk_dialog_add_button(GTK_DIALOG(d), label(r.cancel_label, "_Cancel"), GTK_RESPONSE_CANCEL);
        gtk_dialog_add_button(GTK_DIALOG(d), label(r.ok_label, "_OK"), GTK_RESPONSE_OK);
        break;
      case DialogRequest::Buttons::YesNo:
        gtk_dialog_add_button(GTK_DIALOG(d), label(r.cancel_label, "_No"), GTK_RESPONSE_NO);
        gtk_dialog_add_button(GTK_DIALOG(d), label(r.ok_label, "_Yes"), GTK_RESPONSE_YES);
        break;
    }
    if (!r.title.empty()) gtk_window_set_title(GTK_WINDOW(d), r.title.c_str());
    return d;
  }
  const bool save = r.kind == DialogRequest::Kind::Save;
  const GtkFileChooserAction action = save          ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : r.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
  // The request's title comes first, then a default that fits the kind of chooser.
  const char* title = !r.title.empty() ? r.title.c_str() : save ? "Save" : r.directory ? "Choose a folder" : "Open";
  GtkWidget* d = gtk_file_chooser_dialog_new(title, parent, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                             save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(d);
  // answer_of reads file names, which exist for local files only.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  // Saving has one target, so `multiple` is ignored there.
  gtk_file_chooser_set_select_multiple(chooser, !save && r.multiple);
  gtk_file_chooser_set_create_folders(chooser, r.can_create_directories);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  for (const FileFilter& f : r.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const std::string& ext : f.extensions) {
      // Extensions come without a dot: "png" becomes "*.png", while "*" stays a pattern for all
      // files.
      gtk_file_filter_add_pattern(filter, ext == "*" ? "*" : ("*." + ext).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
  }
  set_default_path(chooser, r);
  gtk_window_set_modal(GTK_WINDOW(d), TRUE);
  return d;
}

}  // namespace

void WebKitBackend::show_dialog(DialogRequest request, DialogDone done) {
  // An unknown or empty parent label is no error: the dialog then stands on its own.
  const auto it = impl_->windows.find(request.parent);
  GtkWindow* parent = it == impl_->windows.end() ? nullptr : GTK_WINDOW(it->second.window);
  GtkWidget* dialog = make_dialog(request, parent);
  // Listed so that list_dialogs can find it; the "destroy" handler takes it out again.
  impl_->dialogs.push_back(dialog);
  auto* open = new OpenDialog{impl_, request.kind, std::move(done)};
  // The answer goes out on the response, or as a cancel when the dialog goes without one (its
  // window was closed).
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     auto* o = static_cast<OpenDialog*>(data);
                     // `done` is emptied before it is called, so the "destroy" handler that
                     // follows finds nothing to answer. The files are read here, while the chooser
                     // still exists.
                     if (o->done) std::exchange(o->done, nullptr)(answer_of(GTK_WIDGET(d), o->kind, response));
                     // Runs the "destroy" handler, which frees `o`; nothing may use it after this.
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   open);
  g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget* d, gpointer data) {
                     std::unique_ptr<OpenDialog> o(static_cast<OpenDialog*>(data));
                     if (auto impl = o->impl.lock()) std::erase(impl->dialogs, d);
                     // Reached with `done` still set when no response came, for example because
                     // the parent window was destroyed. Whoever waits for the answer is released
                     // with a default one.
                     if (o->done) std::exchange(o->done, nullptr)(DialogAnswer{});
                   }),
                   open);
  gtk_widget_show_all(dialog);
}

void WebKitBackend::list_dialogs(bool cancel, std::function<void(std::vector<std::string>)> done) {
  std::weak_ptr<Impl> weak = impl_;
  on_loop([weak, cancel, done = std::move(done)] {
    std::vector<std::string> titles;
    if (auto impl = weak.lock()) {
      // A copy, because cancelling a dialog destroys it and erases it from impl->dialogs during
      // the loop.
      const std::vector<GtkWidget*> open = impl->dialogs;
      for (GtkWidget* d : open) {
        const char* title = gtk_window_get_title(GTK_WINDOW(d));
        titles.emplace_back(title ? title : "");
        // Takes the same way as the user's Cancel button, so the dialog's `done` gets its answer.
        // The title is read before, as the dialog is gone afterwards.
        if (cancel) gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL);
      }
    }
    // Called even when the backend no longer exists, then with an empty list, so that a caller
    // does not wait in vain.
    done(std::move(titles));
  });
}

}  // namespace velloran::shell
