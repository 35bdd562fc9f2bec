// Every algorithm against `openssl enc`, both ways, on texts and on files.
#include <gtest/gtest.h>

#include "support/temp_home.h"
#include "symm/symm_cipher.h"
#include "symm_support.h"

namespace quor::test {
namespace {

class CipherInteropTest : public ::testing::TestWithParam<CipherRow> {
 protected:
  std::string Path(const std::string& name) const { return (m_home.Root() / name).string(); }

  // What `openssl enc` makes of `plain`, as one line of Base64.
  std::string OpensslEncryptText(const std::string& keyBytes, const std::string& plain) {
    WriteText(Path("plain"), plain);
    ProcessResult r = OpensslEnc(GetParam(), keyBytes, false, Path("plain"), Path("cipher.b64"), true);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::string text = ReadText(Path("cipher.b64"));
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  TempHome m_home;
  symm::CSymmCipher m_cipher{GetParam().name};
  std::string m_key = KeyBytes(GetParam().keyBytes);
};

const std::size_t kTextSizes[] = {0, 1, 7, 8, 15, 16, 17, 100, 1024, 5000};
// Around the 1024-byte pieces and beyond the 64 KiB staging buffers.
const std::size_t kFileSizes[] = {0, 7, 8, 1023, 1024, 1025, 3000, 65536 + 5, 200003};

TEST_P(CipherInteropTest, TextsMatchOpensslBothWays) {
  ASSERT_NE(m_cipher.CipherForAlgorithm(), nullptr);
  for (std::size_t size : kTextSizes) {
    SCOPED_TRACE(size);
    const std::string plain = PatternBytes(size);
    const std::string expected = OpensslEncryptText(m_key, plain);
    EXPECT_EQ(m_cipher.EncryptData(KeyText(m_key), plain), expected);
    EXPECT_EQ(m_cipher.DecryptData(KeyText(m_key), expected), plain);
  }
}

TEST_P(CipherInteropTest, FilesMatchOpensslBothWays) {
  for (std::size_t size : kFileSizes) {
    SCOPED_TRACE(size);
    const std::string plain = PatternBytes(size, static_cast<unsigned>(size));
    WriteText(Path("in"), plain);

    ASSERT_TRUE(m_cipher.EncryptFile(KeyText(m_key), Path("in"), Path("ours.enc")));
    const std::size_t b = GetParam().blockBytes;
    EXPECT_EQ(ReadText(Path("ours.enc")).size(), (size / b + 1) * b);
    ProcessResult r = OpensslEnc(GetParam(), m_key, true, Path("ours.enc"), Path("theirs.dec"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadText(Path("theirs.dec")), plain);

    r = OpensslEnc(GetParam(), m_key, false, Path("in"), Path("theirs.enc"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadText(Path("theirs.enc")), ReadText(Path("ours.enc")));
    ASSERT_TRUE(m_cipher.DecryptFile(KeyText(m_key), Path("theirs.enc"), Path("ours.dec")));
    EXPECT_EQ(ReadText(Path("ours.dec")), plain);
  }
}

INSTANTIATE_TEST_SUITE_P(Algorithms, CipherInteropTest, ::testing::ValuesIn(CipherRows()), [](const auto& info) {
  std::string name = info.param.name;
  for (char& c : name)
    if (c == '-') c = '_';
  return name;
});

}  // namespace
}  // namespace quor::test
