#include "engine/app_engine.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace quor::engine {
namespace {

TEST(CAppEngine, LastErrorAnswersNeverChange) {
  test::TempHome home;
  CAppEngine engine;
  EXPECT_EQ(engine.GetLastError(), 1);
  engine.ExportUserCert(std::string(257, 'a'));  // a failed call
  EXPECT_EQ(engine.GetLastError(), 1);
  for (std::int16_t code : {0, 1, -1, 32767})
    EXPECT_EQ(engine.GetLastErrorMsg(code), "\xCE\xB4\xD6\xAA\xB4\xED\xCE\xF3");  // 未知错误 in GBK
}

TEST(CAppEngine, CheckSupportReportsSupported) {
  test::TempHome home;
  EXPECT_EQ(CAppEngine().CheckSupport(), 0);
}

}  // namespace
}  // namespace quor::engine
