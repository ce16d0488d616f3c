// Command-argument reading and dispatch over arbitrary JSON text: never crashes, answers every
// call once with null or a JSON string, and accepts only what the argument rules allow. The
// readers work on the arguments' text; a JSON tree of the same text is the reference for what
// they find and for the texts of their refusals.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/commands.h"
#include "bridge/term_state.h"
#include "shell/args.h"
#include "shell/rejections.h"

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

const json* member(const json* tree, const char* key) {
  if (tree == nullptr || !tree->is_object()) return nullptr;
  auto it = tree->find(key);
  return it == tree->end() ? nullptr : &*it;
}

std::string found(const json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "a boolean";
  if (v.is_string()) return "a string";
  if (v.is_array()) return "an array";
  if (v.is_object()) return "an object";
  return v.dump();
}

// The refusal that the byte-array reader must give for a value that is present.
std::optional<std::string> bytes_refusal(const json& d) {
  if (!d.is_array()) return "expected an array of integers from 0 to 255, found " + found(d);
  for (size_t i = 0; i < d.size(); ++i) {
    if (!is_small_integer(d[i], 255)) {
      return "expected an integer from 0 to 255 at index " + std::to_string(i) + ", found " +
             found(d[i]);
    }
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto store = [] {
    auto s = std::make_shared<shell::StateStore>();
    s->manage(std::make_unique<bridge::TermState>());
    return s;
  }();
  shell::AppHandle app(nullptr, store);

  const std::string text(reinterpret_cast<const char*>(data), size);
  json parsed = json::parse(text, nullptr, /*allow_exceptions=*/false);
  auto args = shell::JsonArgs::from_text(shell::SharedText(text));
  check(args.has_value() == !parsed.is_discarded());
  shell::Invocation call{"term_resize", shell::JsonArgs(), "main", app, shell::Reply()};
  if (args) {
    call.body = std::move(*args);
  } else {
    call.body = std::vector<uint8_t>(data, data + size);
  }
  const json* tree = parsed.is_discarded() ? nullptr : &parsed;

  auto rows = shell::arg_u16(call, "rows");
  const json* r = member(tree, "rows");
  check(rows.ok() == (r != nullptr && is_small_integer(*r, 65535)));
  if (rows.ok()) check(rows.value() == r->get<int64_t>());
  if (r != nullptr && !rows.ok()) {
    check(rows.error() ==
          shell::rejection::invalid_argument(
              "term_resize", "rows", "expected an integer from 0 to 65535, found " + found(*r)));
  }

  auto bytes = shell::arg_bytes(call, "data");
  const json* d = member(tree, "data");
  const auto refusal = d == nullptr ? std::nullopt : bytes_refusal(*d);
  check(bytes.ok() == (d != nullptr && !refusal));
  if (bytes.ok()) {
    check(bytes.value().size() == d->size());
    for (size_t i = 0; i < d->size(); ++i) check(bytes.value()[i] == (*d)[i].get<int64_t>());
  } else if (d != nullptr) {
    check(bytes.error() == shell::rejection::invalid_argument("term_resize", "data", *refusal));
  } else {
    check(bytes.error() == (tree == nullptr
                                ? shell::rejection::byte_payload("term_resize", "data")
                                : shell::rejection::missing_argument("term_resize", "data")));
  }

  auto url = shell::arg_string(call, "url");
  const json* u = member(tree, "url");
  check(url.ok() == (u != nullptr && u->is_string()));
  if (url.ok()) check(url.value() == u->get<std::string>());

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
