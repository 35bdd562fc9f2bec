#include "platform/crypto/pkcs11/pkcs11_call.h"

#include <gtest/gtest.h>
#include <p11-kit/p11-kit.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/config/settings.h"
#include "platform/crypto/provider.h"
#include "support/temp_home.h"

namespace quor::platform::crypto {
namespace {

// A stand-in module whose every function answers what the test says.
CK_RV g_answer = CKR_OK;
CK_RV Answer() { return g_answer; }
CK_RV Login(CK_SESSION_HANDLE, CK_USER_TYPE, CK_UTF8CHAR_PTR, CK_ULONG) { return Answer(); }
CK_RV Sign(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return Answer(); }
CK_RV Logout(CK_SESSION_HANDLE) { return Answer(); }
CK_RV CloseSession(CK_SESSION_HANDLE) { return Answer(); }

constexpr std::uint32_t kUntouched = 0x12345678;

class Pkcs11CallTest : public ::testing::Test {
 protected:
  Pkcs11CallTest() {
    m_functions.C_Login = &Login;
    m_functions.C_Sign = &Sign;
    m_functions.C_Logout = &Logout;
    m_functions.C_CloseSession = &CloseSession;
    std::filesystem::create_directories(CurrentSettings()->LogFolder);
    SetLastCryptError(kUntouched);
  }

  static std::vector<std::string> TraceLines() {
    std::vector<std::string> lines;
    std::ifstream in(CurrentSettings()->LogFolder / "QUORAPPCtrl.log");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  static std::string Line(const char* function, CK_RV rv) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(rv));
    return std::string("PKCS#11 ") + function + " = " + code +
           (rv == CKR_OK ? "" : " " + std::string(p11_kit_strerror(rv)));
  }

  test::TempHome m_home{"", test::TempHome::Registration::None};
  CK_FUNCTION_LIST m_functions{};
};

// The name traced and remembered is the function's own, whichever was called; a failure
// leaves its code and its place, success leaves the last error alone.
TEST_F(Pkcs11CallTest, NameAndPlaceComeFromTheCallItself) {
  struct Case {
    const char* what;
    CK_RV answer;
    bool sign;  // C_Sign, else C_Login
    const char* function;
    std::uint32_t lastError;
  };
  const Case cases[] = {
      {"sign succeeds", CKR_OK, true, "C_Sign", kUntouched},
      {"sign fails", CKR_DATA_LEN_RANGE, true, "C_Sign", NTE_BAD_LEN},
      {"login succeeds", CKR_OK, false, "C_Login", kUntouched},
      {"wrong PIN", CKR_PIN_INCORRECT, false, "C_Login", SCARD_W_WRONG_CHV},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(CurrentSettings()->LogFolder / "QUORAPPCtrl.log");
    SetLastCryptError(kUntouched);
    g_answer = c.answer;
    CK_BYTE data[1] = {};
    CK_ULONG length = 0;
    CkResult result{};
    int line = 0;
    if (c.sign) {
      result = QUOR_CK(m_functions, C_Sign, 1, data, 1, data, &length), line = __LINE__;
    } else {
      result = QUOR_CK(m_functions, C_Login, 1, CKU_USER, data, 1), line = __LINE__;
    }
    EXPECT_EQ(result.rv, c.answer);
    EXPECT_EQ(static_cast<bool>(result), c.answer == CKR_OK);
    EXPECT_EQ(TraceLines(), std::vector<std::string>{Line(c.function, c.answer)});
    EXPECT_EQ(LastCryptError(), c.lastError);
    if (c.answer != CKR_OK) {
      auto failure = LastCkFailure();
      ASSERT_TRUE(failure);
      EXPECT_STREQ(failure->call.function, c.function);
      EXPECT_EQ(failure->rv, c.answer);
      EXPECT_EQ(failure->call.line, line);
      EXPECT_EQ(std::filesystem::path(failure->call.file).filename(), "pkcs11_call_test.cpp");
    }
  }
}

// A session closed after a failed signature may fail to close too: what is reported is still
// the signature's failure, and both are in the trace.
TEST_F(Pkcs11CallTest, AFailedCleanupLeavesTheFailureBeforeIt) {
  CK_BYTE data[1] = {};
  CK_ULONG length = 0;
  g_answer = CKR_DATA_LEN_RANGE;
  ASSERT_FALSE(QUOR_CK(m_functions, C_Sign, 1, data, 1, data, &length));
  const int signLine = __LINE__ - 1;
  g_answer = CKR_SESSION_HANDLE_INVALID;
  QUOR_CK_CLEANUP(m_functions, C_Logout, 1);
  QUOR_CK_CLEANUP(m_functions, C_CloseSession, 1);

  EXPECT_EQ(LastCryptError(), NTE_BAD_LEN);
  auto failure = LastCkFailure();
  ASSERT_TRUE(failure);
  EXPECT_STREQ(failure->call.function, "C_Sign");
  EXPECT_EQ(failure->rv, CKR_DATA_LEN_RANGE);
  EXPECT_EQ(failure->call.line, signLine);
  EXPECT_EQ(TraceLines(),
            (std::vector<std::string>{Line("C_Sign", CKR_DATA_LEN_RANGE), Line("C_Logout", CKR_SESSION_HANDLE_INVALID),
                                      Line("C_CloseSession", CKR_SESSION_HANDLE_INVALID)}));
}

}  // namespace
}  // namespace quor::platform::crypto
