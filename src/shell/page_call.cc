#include "shell/page_call.h"

#include <utility>

#include "os/windows_rules.h"
#include "shell/rejections.h"
#include "shell/services.h"

namespace shell {

PageText page_text_from_utf16(std::u16string_view units) {
  PageText out{os::utf16_to_utf8(units), true};
  for (size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      out.well_formed = false;
      break;
    }
  }
  return out;
}

std::optional<Invocation> accept_call(ReceivedCall received, std::string webview_label,
                                      AppHandle app,
                                      std::function<void(bool resolved, std::string json)> send) {
  Invocation call{std::move(received.command.text), JsonArgs(), std::move(webview_label),
                  std::move(app), Reply()};
  call.reply = make_reply(call.command, std::move(send));
  if (!received.command.well_formed) {
    reject_with(call, rejection::command_not_found(call.command));
    return std::nullopt;
  }
  if (!received.body) {
    reject_with(call, rejection::unreadable_call());
    return std::nullopt;
  }
  if (auto* bytes = std::get_if<std::vector<uint8_t>>(&*received.body)) {
    call.body = std::move(*bytes);
    return call;
  }
  auto args = JsonArgs::from_text(std::move(std::get<SharedText>(*received.body)));
  if (!args) {
    reject_with(call, rejection::unreadable_call());
    return std::nullopt;
  }
  call.body = std::move(*args);
  return call;
}

}  // namespace shell
