#pragma once
// The stand-in's log: one line per thing it did or was asked, "NAME JSON-OBJECT", appended to
// the file named by TAMBLIX_STANDIN_LOG (nothing when it is unset). Each line is written whole
// and at once, so a test may read the file while it grows.

#include <nlohmann/json.hpp>
#include <string_view>

namespace standin {

void log_line(std::string_view name, const nlohmann::json& fields = nlohmann::json::object());

}  // namespace standin
