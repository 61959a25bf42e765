#pragma once
// The application's version text: `app_info` answers it and the results
// export writes it, so both read this one definition.

#include <string_view>

namespace vantorelle {

inline constexpr std::string_view kApplicationVersion = "0.2.0-rc.1";

}  // namespace vantorelle
