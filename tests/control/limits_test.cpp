// Every argument limit the interface declares, tried through the control's own dispatch at
// the limit and just over it, in ASCII and in two-byte Chinese characters.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>

#include "control/control_fixture.h"
#include "platform/text/codepage.h"

namespace quor::control {
namespace {

using platform::AutoType;
using platform::MemberDesc;
using platform::Variant;

struct DeclaredLimit {
  MemberDesc member;
  std::size_t param;

  const std::string& ParamName() const { return member.params[param].name; }
  std::size_t MaxBytes() const { return *member.params[param].maxBytes; }
};

void PrintTo(const DeclaredLimit& l, std::ostream* os) {
  *os << l.member.name << " " << l.ParamName() << " at most " << l.MaxBytes() << " bytes";
}

std::vector<DeclaredLimit> DeclaredLimits() {
  std::vector<DeclaredLimit> out;
  for (const MemberDesc& m : CQuorAppCtrlCtrl::DispatchTable().Members())
    for (std::size_t i = 0; i < m.params.size(); ++i)
      if (m.params[i].maxBytes) out.push_back({m, i});
  return out;
}

// The method table's limits, in bytes of narrow text.
TEST(DeclaredLimits, AreTheMethodTables) {
  const std::set<std::string> expected = {
      "ExportUserCert CertID 256",   "GetUserInfo Cert 6000",      "GetUserInfoByOid Cert 6000",
      "ValidateCert Cert 6000",      "SignedData CertID 256",      "SignedFile CertID 256",
      "SignedFile InFile 256",       "VerifySignedData Cert 6000", "VerifySignedFile Cert 6000",
      "VerifySignedFile InFile 256", "EncryptData SymmKey 256",    "DecryptData SymmKey 256",
      "EncryptFile SymmKey 256",     "EncryptFile InFile 256",     "EncryptFile OutFile 256",
      "DecryptFile SymmKey 256",     "DecryptFile InFile 256",     "DecryptFile OutFile 256",
      "PubKeyEnc Cert 6000",         "PriKeyDec CertID 256",       "AddFile FilePath 256",
      "SignUpdate CertID 256",       "EncUpdate Key 256",          "ExportExChangeUserCert CertID 256",
      "PriKeyDec2 CertID 256",       "PubKeyEnc2 Cert 6000",       "PubKeyEnc2 Key 256",
      "signedDataXML CertID 256",
  };
  std::set<std::string> declared;
  for (const DeclaredLimit& l : DeclaredLimits())
    declared.insert(l.member.name + " " + l.ParamName() + " " + std::to_string(l.MaxBytes()));
  EXPECT_EQ(declared, expected);
}

struct Length {
  const char* label;
  std::u16string text;
  bool taken;
};

// Texts around a limit of n narrow bytes. The Chinese ones are short in characters, so a
// check that counted characters would take them all.
std::vector<Length> LengthsAround(std::size_t n) {
  std::u16string chinese(n / 2, u'中');
  if (n % 2) chinese += u'a';  // exactly n bytes
  std::u16string cut(n, u'a');
  cut += u'\0';
  cut += u"tail";
  return {
      {"n ASCII bytes", std::u16string(n, u'a'), true},
      {"n+1 ASCII bytes", std::u16string(n + 1, u'a'), false},
      {"n bytes with Chinese", chinese, true},
      {"n bytes with Chinese and one more", chinese + u'a', false},
      {"n/2+1 Chinese characters", std::u16string(n / 2 + 1, u'中'), false},
      {"n bytes, then a zero and more", cut, true},
  };
}

Variant Plain(AutoType type) {
  switch (type) {
    case AutoType::Short: return Variant(std::int16_t{1});
    case AutoType::Long: return Variant(std::int32_t{1});
    case AutoType::Boolean: return Variant(false);
    case AutoType::Text:
    case AutoType::None: break;
  }
  return Variant(u"");
}

class LimitTest : public ControlTest, public ::testing::WithParamInterface<DeclaredLimit> {};

// At the limit the call gets past the dispatch layer to the method; over it the call gives
// the method's refusal result and the reason, and the method does not run.
TEST_P(LimitTest, TakesTheLimitAndRefusesOneByteMore) {
  const DeclaredLimit& limit = GetParam();
  for (const Length& length : LengthsAround(limit.MaxBytes())) {
    SCOPED_TRACE(length.label);
    std::vector<Variant> args;
    for (const platform::ParamDesc& p : limit.member.params) args.push_back(Plain(p.type));
    args[limit.param] = Variant(length.text);

    Variant result;
    platform::DispError error;
    ASSERT_EQ(ctrl->Invoke(limit.member.dispid, args, &result, &error), platform::S_OK) << error.message;
    if (length.taken) {
      EXPECT_EQ(error.message, "");
    } else {
      std::string why = "Refused: argument " + std::to_string(limit.param + 1) + " (" + limit.ParamName() + ") of " +
                        limit.member.name;
      EXPECT_NE(error.message.find(why), std::string::npos) << error.message;
      EXPECT_EQ(result, limit.member.result == AutoType::Boolean ? Variant(false) : Variant(u""));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Declared, LimitTest, ::testing::ValuesIn(DeclaredLimits()),
                         [](const ::testing::TestParamInfo<DeclaredLimit>& info) {
                           return info.param.member.name + "_" + info.param.ParamName();
                         });

// The ciphers end to end, a text method and a boolean one: a key of 256 bytes reaches the
// cipher, which gives ciphertext and writes the file; one of 257 bytes is refused, with
// nothing back and nothing written. (Any 256 bytes decode to a key long enough.)
TEST_F(ControlTest, CiphersTakeAKeyAtTheLimit) {
  std::filesystem::path in = home.Root() / "plain.txt";
  std::ofstream(in, std::ios::binary) << "some plain text";
  struct Case {
    std::u16string key;
    bool taken;
  } cases[] = {
      {std::u16string(256, u'K'), true},   {std::u16string(128, u'钥'), true},  {std::u16string(257, u'K'), false},
      {std::u16string(129, u'钥'), false}, {std::u16string(256, u'A'), true},   {std::u16string(128, u'中'), true},
      {std::u16string(257, u'A'), false},  {std::u16string(129, u'中'), false},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::WideToUtf8(c.key.substr(0, 1)) + " x " + std::to_string(c.key.size()));
    EXPECT_EQ(!Call(u"EncryptData", {Variant(c.key), Variant(u"hello")}).Bstr().empty(), c.taken);
    std::filesystem::path out = home.Root() / ("cipher-" + std::to_string(index++));
    Variant r = Call(u"EncryptFile", {Variant(c.key), Variant(platform::Utf8ToWide(in.string())),
                                      Variant(platform::Utf8ToWide(out.string()))});
    EXPECT_EQ(r, Variant(c.taken));
    EXPECT_EQ(std::filesystem::exists(out), c.taken);
  }
}

}  // namespace
}  // namespace quor::control
