#pragma once
// Serving the compiled-in page: look the path up in the AssetTable, decode its Brotli stream,
// and send documents with the page's content security policy.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/context.h"

namespace shell {

struct AssetResponse {
  int status = 404;
  std::string mime_type;  // "text/html"
  std::string charset;    // "utf-8" for text, empty otherwise
  std::vector<uint8_t> body;
  // The Content-Security-Policy header value; present for HTML documents.
  std::optional<std::string> csp;

  // "text/html; charset=utf-8"; "application/octet-stream" when the type is unknown.
  std::string content_type() const;
};

// The answer for `path` (the request's path at the page's origin, such as "/index.html"; a
// query or fragment is ignored, "/" names "/index.html"): 200 with the decoded file, or 404
// "not found" for a path without an entry, or 500 when the stored stream does not decode.
AssetResponse serve_asset(const AppContext& ctx, std::string_view path);

// The whole of one Brotli stream, decoded to its end; trailing bytes are an error.
os::Result<std::vector<uint8_t>> decode_brotli(std::span<const uint8_t> stream);

// The MIME type for a key's extension, and whether it is text.
struct MediaType {
  std::string_view mime_type;
  bool text = false;
};
MediaType media_type_for(std::string_view key);

// `policy` with the hash sources appended to its script-src directive; the policy unchanged
// when it has none (so the hashes never loosen a policy that left scripts to default-src).
std::string policy_with_script_hashes(std::string_view policy,
                                      std::span<const std::string> script_hashes,
                                      std::span<const std::string> document_hashes);

// The Content-Security-Policy for the HTML document `key`: the page policy with the table's
// script digests and the document's inline-code digests.
std::string document_policy(const AppContext& ctx, std::string_view key);

}  // namespace shell
