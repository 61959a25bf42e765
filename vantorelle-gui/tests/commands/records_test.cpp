#include <string>

#include <gtest/gtest.h>

#include "commands/records.hpp"

namespace vantorelle {
namespace {

TEST(AppInfo, FixedAnswer) {
    EXPECT_EQ(app_info_json(AppInfo{}), R"({"version":"0.2.0-rc.1","platform":"linux-x86_64","internet_sharing":false})");
}

}  // namespace
}  // namespace vantorelle
