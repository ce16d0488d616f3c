/*
 * Serves the compiled-in page files. serve_asset turns a request path into a table key with
 * key_for, looks it up, and decodes its Brotli stream with decode_brotli. It then types the file
 * from its extension with media_type_for, and for HTML attaches document_policy, which splices the
 * table's and the document's hash sources into the configured policy's script-src directive. Every
 * failure becomes a plain-text response, 404 or 500, rather than an error.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include <cctype>

namespace shell {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Byte-wise compare under std::tolower, so directive names and extensions match in any case, such
// as SCRIPT-SRC or .PNG.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// -1 for anything but a hexadecimal digit, which makes key_for copy the escape as written.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The asset key for a request path: no query or fragment, percent escapes decoded.
std::string key_for(std::string_view path) {
  // With neither ? nor #, find_first_of gives npos and substr keeps the whole path.
  path = path.substr(0, path.find_first_of("?#"));
  std::string key;
  key.reserve(path.size() + 1);
  if (!path.starts_with('/')) key.push_back('/');
  for (size_t i = 0; i < path.size(); ++i) {
    int hi = 0, lo = 0;
    // Decoded only when two hex digits follow the %: /a%20b.css?v=1 gives /a b.css, while %zz, or
    // a % without two characters after it, is copied as is.
    if (path[i] == '%' && i + 2 < path.size() && (hi = hex_value(path[i + 1])) >= 0 &&
        (lo = hex_value(path[i + 2])) >= 0) {
      key.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      key.push_back(path[i]);
    }
  }
  // An empty path, or one that is only a query, also ends here and names /index.html.
  if (key == "/") key = "/index.html";
  return key;
}

AssetResponse plain(int status, std::string_view text) {
  AssetResponse response;
  response.status = status;
  response.mime_type = "text/plain";
  response.charset = "utf-8";
  response.body.assign(text.begin(), text.end());
  return response;
}

}  // namespace

std::string AssetResponse::content_type() const {
  if (mime_type.empty()) return "application/octet-stream";
  if (charset.empty()) return mime_type;
  return mime_type + "; charset=" + charset;
}

MediaType media_type_for(std::string_view key) {
  struct Entry {
    std::string_view extension;
    MediaType type;
  };
  static constexpr Entry kTypes[] = {
      {".html", {"text/html", true}},
      {".htm", {"text/html", true}},
      {".css", {"text/css", true}},
      {".js", {"text/javascript", true}},
      {".mjs", {"text/javascript", true}},
      {".json", {"application/json", true}},
      {".map", {"application/json", true}},
      {".txt", {"text/plain", true}},
      {".svg", {"image/svg+xml", true}},
      {".png", {"image/png", false}},
      {".jpg", {"image/jpeg", false}},
      {".jpeg", {"image/jpeg", false}},
      {".gif", {"image/gif", false}},
      {".webp", {"image/webp", false}},
      {".ico", {"image/vnd.microsoft.icon", false}},
      {".woff", {"font/woff", false}},
      {".woff2", {"font/woff2", false}},
      {".ttf", {"font/ttf", false}},
      {".otf", {"font/otf", false}},
      {".wasm", {"application/wasm", false}},
  };
  // The extension is taken after the last dot of the last path segment, so /a.b/file has none and
  // gets application/octet-stream, while /img/Logo.PNG gets image/png.
  size_t slash = key.rfind('/');
  std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string_view extension = name.substr(dot);
    for (const Entry& entry : kTypes) {
      if (iequals(entry.extension, extension)) return entry.type;
    }
  }
  return {"application/octet-stream", false};
}

os::Result<std::vector<uint8_t>> decode_brotli(std::span<const uint8_t> stream) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return os::error("cannot create a Brotli decoder");
  std::vector<uint8_t> out;
  size_t available_in = stream.size();
  const uint8_t* next_in = stream.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // Repeats while the decoder has more output; any other result ends decoding, and since the whole
  // stream was given at once, NEEDS_MORE_INPUT means the stream is cut short.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    // No output buffer is given: the decoder keeps what it produced, and BrotliDecoderTakeOutput
    // hands it over in chunks until it returns none.
    size_t available_out = 0;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, nullptr,
                                           nullptr);
    size_t produced = 0;
    while (const uint8_t* chunk = BrotliDecoderTakeOutput(state, &produced)) {
      if (produced == 0) break;
      out.insert(out.end(), chunk, chunk + produced);
    }
  }
  std::string failure;
  if (result == BROTLI_DECODER_RESULT_ERROR) {
    failure = std::string("corrupt Brotli stream: ") +
              BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state));
  } else if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
    failure = "truncated Brotli stream";
  } else if (available_in != 0) {
    failure = "data after the end of the Brotli stream";
  }
  BrotliDecoderDestroyInstance(state);
  if (!failure.empty()) return os::error(std::move(failure));
  return out;
}

std::string policy_with_script_hashes(std::string_view policy,
                                      std::span<const std::string> script_hashes,
                                      std::span<const std::string> document_hashes) {
  std::string out;
  out.reserve(policy.size() + 54 * (script_hashes.size() + document_hashes.size()));
  size_t start = 0;
  // The <= means an empty policy, or the part after a final semicolon, is still visited; the loop
  // ends at the break below.
  while (start <= policy.size()) {
    size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view directive = policy.substr(start, end - start);
    out.append(directive);
    std::string_view trimmed = trim(directive);
    std::string_view name = trimmed.substr(0, trimmed.find_first_of(" \t\n\r\f"));
    // Example: "default-src 'self'; script-src 'self' " with one hash 'sha256-x' becomes
    // "default-src 'self'; script-src 'self' 'sha256-x' ", the trailing space moved after the
    // hashes; other directives are copied unchanged.
    if (iequals(name, "script-src")) {
      // Append right after the directive's last source, before any spacing that follows it.
      out.resize(out.size() - (directive.size() - directive.find_last_not_of(" \t\n\r\f") - 1));
      for (const std::string& hash : script_hashes) out.append(" ").append(hash);
      for (const std::string& hash : document_hashes) out.append(" ").append(hash);
      out.append(directive.substr(directive.find_last_not_of(" \t\n\r\f") + 1));
    }
    if (end == policy.size()) break;
    out.push_back(';');
    start = end + 1;
  }
  return out;
}

std::string document_policy(const AppContext& ctx, std::string_view key) {
  // Without an asset table, the configured policy goes out with no hashes.
  if (!ctx.assets) return ctx.config.page_csp;
  std::span<const std::string> document;
  // A document without an entry adds only the script hashes.
  if (auto it = ctx.assets->document_hashes.find(std::string(key));
      it != ctx.assets->document_hashes.end()) {
    document = it->second;
  }
  return policy_with_script_hashes(ctx.config.page_csp, ctx.assets->script_hashes, document);
}

AssetResponse serve_asset(const AppContext& ctx, std::string_view path) {
  if (!ctx.assets) return plain(404, "not found");
  std::string key = key_for(path);
  auto it = ctx.assets->entries.find(key);
  if (it == ctx.assets->entries.end()) return plain(404, "not found");
  // Decoded on each call; a stream that fails yields 500 with the decoder's reason.
  os::Result<std::vector<uint8_t>> decoded = decode_brotli(it->second);
  if (!decoded)
    return plain(500, "the page file " + key + " cannot be decoded: " + decoded.error());
  MediaType type = media_type_for(key);
  AssetResponse response;
  response.status = 200;
  response.mime_type = std::string(type.mime_type);
  if (type.text) response.charset = "utf-8";
  response.body = std::move(decoded).value();
  // Only HTML documents carry a policy; every other type leaves csp empty.
  if (response.mime_type == "text/html") response.csp = document_policy(ctx, key);
  return response;
}

}  // namespace shell
