#include "platform/automation/dispatch.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/config/settings.h"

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

  // Members with limited text, counting the calls that got through.
  int calls = 0;
  std::string remembered;
  std::string Join(const std::string& id, const std::string& data) {
    ++calls;
    return id + data;
  }
  bool Start(const std::string& id) {
    ++calls;
    return !id.empty();
  }
  void Remember(const std::string& id) { remembered = id; }
  std::int32_t Length(const std::string& s) {
    ++calls;
    return static_cast<std::int32_t>(s.size()) + 1;
  }

  static const DispatchMap<Sample>& Map() {
    static const DispatchMap<Sample> m = [] {
      DispatchMap<Sample> d;
      d.Property(1, "Name", &Sample::Name)
          .Property(2, "Size", &Sample::Size)
          .Method(3, "Echo", &Sample::Echo, {"text"})
          .Method(4, "Add", &Sample::Add, {"a", "b"})
          .Method(5, "Fail", &Sample::Fail, {})
          .Method(6, "Nothing", &Sample::Nothing, {})
          .Method(7, "Join", &Sample::Join, {AtMost("id", 4), AtMost("data", 6)})
          .Method(8, "Start", &Sample::Start, {AtMost("id", 4)}, &Sample::Remember)
          .Method(9, "Length", &Sample::Length, {AtMost("s", 3)});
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
  ASSERT_EQ(members.size(), 9u);
  EXPECT_EQ(members[1].result, AutoType::Short);
  EXPECT_EQ(members[3].params[1].name, "b");
  EXPECT_EQ(members[3].params[1].type, AutoType::Short);
  EXPECT_EQ(members[3].result, AutoType::Long);
  EXPECT_EQ(members[4].result, AutoType::Boolean);
  EXPECT_EQ(members[5].result, AutoType::None);
  EXPECT_EQ(members[2].params[0].maxBytes, std::nullopt);
  EXPECT_EQ(members[6].params[0].maxBytes, 4u);
  EXPECT_EQ(members[6].params[1].maxBytes, 6u);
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

// A text result reaches the caller as the code page's conversion gives it, whatever its
// length and wherever a byte that is not ASCII stands.
TEST_F(DispatchTest, TextResultsAreWidenedAsTheCodePageReadsThem) {
  const std::string gbk = "\xD6\xD0";  // 中 in GBK
  for (std::size_t length = 0; length <= 17; ++length) {
    std::string plain;
    for (std::size_t i = 0; i < length; ++i) plain += static_cast<char>(' ' + (i * 11) % 95);
    std::vector<std::string> texts = {plain, plain + '\x7f'};
    for (std::size_t at = 0; at <= length; ++at) {
      texts.push_back(plain.substr(0, at) + gbk + plain.substr(at));
      texts.push_back(plain.substr(0, at) + '\x80' + plain.substr(at));
    }
    for (const std::string& text : texts)
      EXPECT_EQ(dispatch_detail::NarrowResultToWide(text), NarrowToWide(text)) << length << ": " << text;
  }
  EXPECT_EQ(dispatch_detail::NarrowResultToWide("ab" + gbk), u"ab中");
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

// Limits count the narrow (GBK) bytes of the text the method would get, after it is cut at
// the first zero; a refused call gives the result type's empty value and says why.
TEST_F(DispatchTest, LimitsRefuseLongTextBeforeTheMethodRuns) {
  std::u16string cutAtZero = u"abcd";
  cutAtZero += u'\0';
  cutAtZero += u"tail";
  struct Case {
    const char* label;
    DISPID id;
    std::vector<Variant> args;
    Variant expected;
    const char* refusal;  // null when the method runs
  } cases[] = {
      {"both at their limits", 7, {Variant(u"abcd"), Variant(u"123456")}, Variant(u"abcd123456"), nullptr},
      {"first over",
       7,
       {Variant(u"abcde"), Variant(u"")},
       Variant(u""),
       "Refused: argument 1 (id) of Join is 5 bytes of narrow text; the limit is 4"},
      {"second over", 7, {Variant(u"ab"), Variant(u"1234567")}, Variant(u""), "argument 2 (data) of Join is 7 bytes"},
      {"two Chinese characters are four bytes", 7, {Variant(u"中文"), Variant(u"")}, Variant(u"中文"), nullptr},
      {"two Chinese characters and one more byte", 7, {Variant(u"中文a"), Variant(u"")}, Variant(u""), "is 5 bytes"},
      {"three Chinese characters in six bytes", 7, {Variant(u""), Variant(u"中文字")}, Variant(u"中文字"), nullptr},
      {"counted after the first zero is cut", 7, {Variant(cutAtZero), Variant(u"")}, Variant(u"abcd"), nullptr},
      {"a number converted to text is counted",
       7,
       {Variant(std::int32_t{12345}), Variant(u"")},
       Variant(u""),
       "is 5 bytes"},
      {"boolean result", 8, {Variant(u"abcde")}, Variant(false), "argument 1 (id) of Start"},
      {"number result", 9, {Variant(u"abcd")}, Variant(std::int32_t{0}), "argument 1 (s) of Length"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    obj.calls = 0;
    EXPECT_EQ(Call(c.id, c.args), S_OK);
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(obj.calls, c.refusal ? 0 : 1);
    EXPECT_EQ(error.hr, S_OK);
    if (c.refusal)
      EXPECT_NE(error.message.find(c.refusal), std::string::npos) << error.message;
    else
      EXPECT_EQ(error.message, "");
  }
}

// The member run before the check sees every call, refused or not, and sees it first.
TEST_F(DispatchTest, MemberBeforeTheCheckRunsForRefusedCallsToo) {
  EXPECT_EQ(Call(8, {Variant(u"abcdef")}), S_OK);
  EXPECT_EQ(result, Variant(false));
  EXPECT_EQ(obj.remembered, "abcdef");
  EXPECT_EQ(obj.calls, 0);
  EXPECT_EQ(Call(8, {Variant(u"名字")}), S_OK);
  EXPECT_EQ(result, Variant(true));
  EXPECT_EQ(obj.remembered, "\xC3\xFB\xD7\xD6");
  EXPECT_EQ(obj.calls, 1);
  // A call the arguments cannot even be converted for runs nothing.
  EXPECT_EQ(Call(8, {}), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(obj.remembered, "\xC3\xFB\xD7\xD6");
}

TEST_F(DispatchTest, OnlyTextCanBeLimited) {
  DispatchMap<Sample> d;
  EXPECT_THROW(d.Method(1, "Add", &Sample::Add, {"a", AtMost("b", 2)}), std::invalid_argument);
  EXPECT_TRUE(d.Entries().empty());
}

}  // namespace
}  // namespace quor::platform
