// Command-argument reading and dispatch over arbitrary JSON text: never crashes, answers every
// call once with null or a JSON string, and accepts only what the argument rules allow.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/commands.h"
#include "bridge/term_state.h"
#include "shell/args.h"

namespace {

using nlohmann::json;

void check(bool ok) {
  if (!ok) std::abort();
}

// True when the value is an integer from 0 to max as the page may write it.
bool is_small_integer(const json& v, int64_t max) {
  if (v.is_number_unsigned()) return v.get<uint64_t>() <= static_cast<uint64_t>(max);
  if (v.is_number_integer()) return v.get<int64_t>() >= 0 && v.get<int64_t>() <= max;
  return false;
}

const json* member(const shell::Invocation& call, const char* key) {
  const json* body = std::get_if<json>(&call.body);
  if (body == nullptr || !body->is_object()) return nullptr;
  auto it = body->find(key);
  return it == body->end() ? nullptr : &*it;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto store = [] {
    auto s = std::make_shared<shell::StateStore>();
    s->manage(std::make_unique<bridge::TermState>());
    return s;
  }();
  shell::AppHandle app(nullptr, store);

  json parsed = json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  shell::Invocation call{"term_resize", json(), "main", app, shell::Reply()};
  if (parsed.is_discarded()) {
    call.body = std::vector<uint8_t>(data, data + size);
  } else {
    call.body = parsed;
  }

  auto rows = shell::arg_u16(call, "rows");
  const json* r = member(call, "rows");
  check(rows.ok() == (r != nullptr && is_small_integer(*r, 65535)));
  if (rows.ok()) check(rows.value() == r->get<int64_t>());

  auto bytes = shell::arg_bytes(call, "data");
  const json* d = member(call, "data");
  bool bytes_ok = d != nullptr && d->is_array();
  if (bytes_ok) {
    for (const json& e : *d) bytes_ok = bytes_ok && is_small_integer(e, 255);
  }
  check(bytes.ok() == bytes_ok);
  if (bytes.ok()) check(bytes.value().size() == d->size());

  auto url = shell::arg_string(call, "url");
  const json* u = member(call, "url");
  check(url.ok() == (u != nullptr && u->is_string()));

  // Dispatch without a session: no process is started, every call is answered once.
  for (const char* command : {"term_input", "term_resize"}) {
    int answers = 0;
    std::string answer;
    bool resolved = false;
    shell::Invocation inv{command, call.body, "main", app,
                          shell::Reply([&](bool res, std::string text) {
                            ++answers;
                            resolved = res;
                            answer = std::move(text);
                          })};
    check(bridge::dispatch_command(inv));
    check(answers == 1);
    json reply = json::parse(answer, nullptr, false);
    check(resolved ? reply.is_null() : reply.is_string());
  }
  return 0;
}
