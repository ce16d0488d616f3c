// The asset scheme: the page's files from the application context's AssetTable, documents
// with their Content-Security-Policy header.

#include <libsoup/soup.h>

#include "shell/assets.h"
#include "shell/gtk/internal.h"

namespace shell::gtk {

// Builds the engine's response from serve_asset's answer, with the body, status, content type and
// any policy header, and finishes the request with it.
void serve_asset_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& app = *static_cast<App::Impl*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A request with no path is served as the root.
  AssetResponse answer = serve_asset(app.context, path != nullptr ? path : "/");

  const auto size = static_cast<gsize>(answer.body.size());
  // g_bytes_new copies the body, so the answer can go out of scope; the stream holds its own
  // reference to the bytes, which is why ours is dropped at once.
  GBytes* bytes = g_bytes_new(answer.body.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);

  // Only 200 and 404 get their own reason phrases; any other status, such as 403 or 500, is sent
  // as "Error".
  const char* reason = answer.status == 200 ? "OK" : answer.status == 404 ? "Not Found" : "Error";
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), reason);
  const std::string content_type = answer.content_type();
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  // The policy header is added only when the answer carries one.
  if (answer.csp)
    soup_message_headers_append(headers, "Content-Security-Policy", answer.csp->c_str());
  // Takes the headers over.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

}  // namespace shell::gtk
