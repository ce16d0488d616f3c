// The local application origin: requests at http(s)://shellapp.localhost answered with the
// page's files from the application context's AssetTable, documents with their
// Content-Security-Policy header.

#include <shlwapi.h>

#include "shell/assets.h"
#include "shell/win32/internal.h"
#include "shell/windows_rules.h"

namespace shell::win32 {

HRESULT serve_resource_request(WindowRecord& record,
                               ICoreWebView2WebResourceRequestedEventArgs* args) {
  if (!record.environment) return S_OK;
  ComPtr<ICoreWebView2WebResourceRequest> request;
  CoString uri;
  if (FAILED(args->get_Request(&request)) || !request || FAILED(request->get_Uri(uri.put()))) {
    return S_OK;
  }
  const std::optional<std::string> path = webview2::local_asset_path(narrow(uri.view()));
  if (!path) return S_OK;  // not ours: the engine goes on with it
  const AssetResponse answer = serve_asset(record.app->context, *path);

  ComPtr<IStream> body;
  body.Attach(SHCreateMemStream(answer.body.empty() ? nullptr : answer.body.data(),
                                static_cast<UINT>(answer.body.size())));
  if (!body) return E_OUTOFMEMORY;
  ComPtr<ICoreWebView2WebResourceResponse> response;
  const HRESULT made = record.environment->CreateWebResourceResponse(
      body.Get(), answer.status, wide(webview2::status_reason(answer.status)).c_str(),
      wide(webview2::response_headers(answer)).c_str(), &response);
  if (FAILED(made)) return made;
  return args->put_Response(response.Get());
}

}  // namespace shell::win32
