// The peak memory of one large paste on its way in: the page's call as the message handler
// receives it (an object in the engine's context whose "args" is the JSON text of a 10 MiB byte
// array), read, checked and dispatched as term_input until all of its frames are queued. With
// `webview2`, the same call as the Windows backend receives it: the web message's JSON text in
// UTF-16, as WebView2 hands it over. With `string`, the call's "data" is a string of that many
// MiB in place of the byte array, which the reader refuses.
//
//   bench_paste [MiB] [webview2] [string]      (default 10)
//
// Prints the resident memory that the path added at its peak, over what the engine already held
// for the page's text, and how long it took.

#include <jsc/jsc.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bridge/commands.h"
#include "bridge/frame_queue.h"
#include "bridge/term_state.h"
#include "shell/app_handle.h"
#include "shell/gtk/page_message.h"
#include "shell/page_call.h"
#include "shell/web_messages.h"

namespace {

// A field of /proc/self/status in KiB.
long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
  }
  return -1;
}

// The peak resident size starts again from the current one.
void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// The arguments of the paste: the JSON text of {"data": [...]} with `bytes` elements of
// text-like bytes (printable ASCII and line ends), or of {"data": "..."} with `bytes` letters.
std::string paste_args(size_t bytes, bool string_data) {
  if (string_data) return "{\"data\":\"" + std::string(bytes, 'x') + "\"}";
  std::string text = "{\"data\":[";
  for (size_t i = 0; i < bytes; ++i) {
    if (i > 0) text += ',';
    text += std::to_string(i % 81 == 80 ? 10 : 32 + (i * 7) % 95);
  }
  text += "]}";
  return text;
}

// The page's call as the engine hands it over: {cmd, args, key}. The text is made here, so
// that the engine holds only the string, as it does for a page's call.
JSCValue* page_message(JSCContext* context, size_t bytes, bool string_data) {
  std::string text = paste_args(bytes, string_data);
  GBytes* utf8 = g_bytes_new(text.data(), text.size());
  std::string().swap(text);
  JSCValue* args = jsc_value_new_string_from_bytes(context, utf8);
  g_bytes_unref(utf8);
  JSCValue* message = jsc_context_evaluate(context, "({ cmd: 'term_input', key: '' })", -1);
  jsc_value_object_set_property(message, "args", args);
  g_object_unref(args);
  return message;
}

// The call's answer: resolved, or the refusal's text.
struct Answer {
  bool resolved = false;
  std::string text;
};

// The path as the GTK backend takes it: the message's fields read out of the engine, the call
// checked and dispatched.
Answer dispatch_page_call(JSCValue* message, const shell::AppHandle& app) {
  Answer answer;
  shell::gtk::PageMessage read = shell::gtk::read_page_message(message);
  auto call =
      shell::accept_call(std::move(read.call), "main", app, [&](bool ok, std::string reply) {
        answer = {ok, std::move(reply)};
      });
  if (call) bridge::dispatch_command(*call);
  return answer;
}

// The web message as WebView2 hands it to the Windows backend: its JSON text in UTF-16, the
// arguments a JSON string inside it (their quotes escaped).
std::u16string web_message(size_t bytes, bool string_data) {
  const std::string args = paste_args(bytes, string_data);
  std::u16string text =
      u"{\"kind\":\"call\",\"id\":1,\"cmd\":\"term_input\",\"key\":\"\",\"args\":\"";
  text.reserve(text.size() + args.size() + 8);
  for (char c : args) {
    if (c == '"') text += u'\\';
    text += static_cast<char16_t>(c);
  }
  text += u"\"}";
  return text;
}

// The path as the Windows backend takes it: the message read, the call checked and dispatched.
Answer dispatch_web_message(std::u16string_view text, const shell::AppHandle& app) {
  Answer answer;
  auto message = shell::webview2::read_page_message(text);
  auto* read = message ? std::get_if<shell::webview2::CallMessage>(&*message) : nullptr;
  if (read == nullptr) return answer;
  auto call =
      shell::accept_call(std::move(read->call), "main", app, [&](bool ok, std::string reply) {
        answer = {ok, std::move(reply)};
      });
  if (call) bridge::dispatch_command(*call);
  return answer;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10;
  const size_t bytes = mib << 20;
  bool webview2 = false;
  bool string_data = false;
  for (int i = 2; i < argc; ++i) {
    webview2 = webview2 || std::string(argv[i]) == "webview2";
    string_data = string_data || std::string(argv[i]) == "string";
  }

  auto store = std::make_shared<shell::StateStore>();
  store->manage(std::make_unique<bridge::TermState>());
  shell::AppHandle app(nullptr, store);
  auto& state = *store->try_get<bridge::TermState>();
  auto [sender, receiver] = bridge::make_frame_queue();
  {
    auto lock = state.lock();
    state.slot().emplace(bridge::HostSession{os::HostProcess{}, std::move(sender), os::Job{}});
  }

  JSCContext* context = jsc_context_new();
  JSCValue* message = nullptr;
  GBytes* held = nullptr;
  std::u16string web_text;
  if (webview2) {
    web_text = web_message(bytes, string_data);
  } else {
    message = page_message(context, bytes, string_data);
    // The engine keeps memory that it freed (what making the string used) and hands it out
    // again, to the conversion of the path's first read among others. A copy of the text held
    // during the run uses it up, so that the figure counts the path's own copies.
    JSCValue* args = jsc_value_object_get_property(message, "args");
    held = jsc_value_to_string_as_bytes(args);
    g_object_unref(args);
  }

  // Freed memory that the allocator still holds would hide what the path allocates.
  malloc_trim(0);
  const long before_kib = status_kib("VmRSS");
  reset_peak();
  const auto start = std::chrono::steady_clock::now();
  const Answer answer =
      webview2 ? dispatch_web_message(web_text, app) : dispatch_page_call(message, app);
  const auto took = std::chrono::steady_clock::now() - start;
  const long peak_kib = status_kib("VmHWM");

  size_t frames = 0, payload = 0;
  if (auto session = state.take()) bridge::drop_session(std::move(*session));
  while (auto frame = receiver.receive()) {
    ++frames;
    payload += frame->size() - 5;
  }
  const char* backend = webview2 ? "WebView2" : "GTK";
  if (string_data) {
    std::printf("a %zu MiB string as the data, as the %s backend reads it: %s %s\n", mib, backend,
                answer.resolved ? "RESOLVED" : "refused with", answer.text.c_str());
  } else {
    std::printf("paste of %zu MiB as the %s backend reads it: %s, %zu frames, %zu payload bytes\n",
                mib, backend, answer.resolved ? "resolved" : "REFUSED", frames, payload);
  }
  std::printf("resident before %.1f MiB, peak %.1f MiB: the path added %.1f MiB at its peak\n",
              before_kib / 1024.0, peak_kib / 1024.0, (peak_kib - before_kib) / 1024.0);
  std::printf("time %.0f ms\n", std::chrono::duration<double, std::milli>(took).count());
  if (held != nullptr) g_bytes_unref(held);
  if (message != nullptr) g_object_unref(message);
  g_object_unref(context);
  if (string_data) return !answer.resolved && frames == 0 ? 0 : 1;
  return answer.resolved && payload == bytes ? 0 : 1;
}
