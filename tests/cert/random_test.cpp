#include <gtest/gtest.h>

#include "engine/app_engine.h"
#include "support/temp_home.h"
#include "support/test_certs.h"

namespace quor::test {
namespace {

TEST(GenRandomTest, LengthsAndPadding) {
  TempHome home;
  engine::CAppEngine engine;
  const struct {
    int len;
    std::size_t chars;
    const char* ending;
  } cases[] = {{1, 4, "=="}, {2, 4, "="}, {3, 4, ""}, {16, 24, "=="}, {32767, 43692, "="}};
  for (const auto& c : cases) {
    std::string text = engine.GenRandom(static_cast<std::int16_t>(c.len));
    ASSERT_EQ(text.size(), c.chars) << c.len;
    EXPECT_EQ(Base64Decode(text).size(), static_cast<std::size_t>(c.len));
    std::string ending = c.ending;
    EXPECT_EQ(text.substr(text.size() - ending.size()), ending);
    if (ending.empty()) {
      EXPECT_NE(text.back(), '=');
    }
  }
  for (int len : {0, -5, -32768}) EXPECT_EQ(engine.GenRandom(static_cast<std::int16_t>(len)), "") << len;
  EXPECT_NE(engine.GenRandom(16), engine.GenRandom(16));
}

}  // namespace
}  // namespace quor::test
