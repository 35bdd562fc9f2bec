#include "platform/automation/dispatch.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/settings.h"

namespace quor::platform {
namespace {

// A small automation class with one member of each shape.
struct Sample {
  std::string Name;
  std::int16_t Size = 0;
  bool modified = false;
  std::string lastText;

  void SetModifiedFlag() { modified = true; }
  std::string Echo(const std::string& text) { return lastText = text; }
  std::int32_t Add(std::int16_t a, std::int16_t b) { return a + b; }
  bool Fail() { throw std::runtime_error("the disk is full"); }
  void Nothing() {}

  static const DispatchMap<Sample>& Map() {
    static const DispatchMap<Sample> m = [] {
      DispatchMap<Sample> d;
      d.Property(1, "Name", &Sample::Name)
          .Property(2, "Size", &Sample::Size)
          .Method(3, "Echo", &Sample::Echo, {"text"})
          .Method(4, "Add", &Sample::Add, {"a", "b"})
          .Method(5, "Fail", &Sample::Fail, {})
          .Method(6, "Nothing", &Sample::Nothing, {});
      return d;
    }();
    return m;
  }
};

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings s;
    s.CodePage = "GBK";
    OverrideSettings(s);
  }
  HRESULT Call(DISPID id, std::vector<Variant> args) {
    error = {};
    result = Variant();
    return Sample::Map().Invoke(obj, id, args, &result, &error);
  }
  Sample obj;
  Variant result;
  DispError error;
};

TEST_F(DispatchTest, DeclarationGivesTypes) {
  std::vector<MemberDesc> members = Sample::Map().Members();
  ASSERT_EQ(members.size(), 6u);
  EXPECT_EQ(members[1].result, AutoType::Short);
  EXPECT_EQ(members[3].params[1].name, "b");
  EXPECT_EQ(members[3].params[1].type, AutoType::Short);
  EXPECT_EQ(members[3].result, AutoType::Long);
  EXPECT_EQ(members[4].result, AutoType::Boolean);
  EXPECT_EQ(members[5].result, AutoType::None);
}

TEST_F(DispatchTest, NamesIgnoreCase) {
  DISPID id = 0;
  EXPECT_EQ(Sample::Map().IdOfName(u"ECHO", &id), S_OK);
  EXPECT_EQ(id, 3);
  EXPECT_EQ(Sample::Map().IdOfName(u"echo", &id), S_OK);
  EXPECT_EQ(Sample::Map().IdOfName(u"Ech", &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(Sample::Map().IdOfName(u"Echo ", &id), DISP_E_UNKNOWNNAME);
}

TEST_F(DispatchTest, ArgumentsAreCoerced) {
  EXPECT_EQ(Call(4, {Variant(u"40"), Variant(std::int32_t{2})}), S_OK);
  EXPECT_EQ(result, Variant(std::int32_t{42}));
  EXPECT_EQ(Call(3, {Variant(std::int32_t{17})}), S_OK);
  EXPECT_EQ(result, Variant(u"17"));
}

TEST_F(DispatchTest, TextBecomesNarrowAndEndsAtTheFirstZero) {
  std::u16string withZero = u"中文";
  withZero += u'\0';
  withZero += u"tail";
  EXPECT_EQ(Call(3, {Variant(withZero)}), S_OK);
  EXPECT_EQ(obj.lastText, "\xD6\xD0\xCE\xC4");
  EXPECT_EQ(result, Variant(u"中文"));
}

TEST_F(DispatchTest, ErrorsAreAutomationErrorsWithMessages) {
  struct Case {
    DISPID id;
    std::vector<Variant> args;
    HRESULT hr;
    const char* message;
  } cases[] = {
      {4, {Variant(u"1")}, DISP_E_BADPARAMCOUNT, "Wrong number of arguments for Add: expected 2, got 1"},
      {4, {Variant(u"x"), Variant(u"1")}, DISP_E_TYPEMISMATCH, "argument 1 (a) of Add must be a short"},
      {4, {Variant(u"1"), Variant(std::int32_t{40000})}, DISP_E_OVERFLOW, "argument 2 (b) of Add"},
      {5, {}, DISP_E_EXCEPTION, "Fail raised an exception: the disk is full"},
      {2, {Variant(u"1"), Variant(u"2")}, DISP_E_BADPARAMCOUNT, "Wrong number of arguments for Size"},
      {2, {Variant(u"big")}, DISP_E_TYPEMISMATCH, "the value of Size must be a short"},
      {99, {}, DISP_E_MEMBERNOTFOUND, "99"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Call(c.id, c.args), c.hr) << c.message;
    EXPECT_NE(error.message.find(c.message), std::string::npos) << error.message;
  }
}

TEST_F(DispatchTest, PropertiesReadWithNoArgumentAndWriteWithOne) {
  EXPECT_EQ(Call(2, {Variant(u"12")}), S_OK);
  EXPECT_EQ(result, Variant());
  EXPECT_TRUE(obj.modified);
  EXPECT_EQ(Call(2, {}), S_OK);
  EXPECT_EQ(result, Variant(std::int16_t{12}));
  EXPECT_EQ(Call(1, {Variant(u"名")}), S_OK);
  EXPECT_EQ(Call(1, {}), S_OK);
  EXPECT_EQ(result, Variant(u"名"));
}

TEST_F(DispatchTest, MethodWithoutResultGivesEmpty) {
  EXPECT_EQ(Call(6, {}), S_OK);
  EXPECT_EQ(result.Type(), VarType::Empty);
}

}  // namespace
}  // namespace quor::platform
