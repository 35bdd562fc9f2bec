#pragma once
// A dispatch call as a script makes it: the member looked up by its name, then invoked.
#include <gtest/gtest.h>

#include <vector>

#include "platform/automation/com.h"
#include "platform/automation/variant.h"

namespace quor::test {

inline platform::Variant CallByName(platform::IAutomationControl& control, const char16_t* name,
                                    std::vector<platform::Variant> args = {}) {
  platform::DISPID id = 0;
  EXPECT_EQ(control.GetIDOfName(name, &id), platform::S_OK);
  platform::Variant result;
  platform::DispError error;
  EXPECT_EQ(control.Invoke(id, args, &result, &error), platform::S_OK) << error.message;
  return result;
}

}  // namespace quor::test
