// Time-stamp requests: known encodings, the length limit, and what `openssl ts` makes of them.
#include "tsa/ts_client.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/file_text.h"
#include "support/run_process.h"
#include "support/temp_home.h"
#include "support/tools.h"

namespace quor::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Spaces in `hex` are only for reading.
Bytes FromHex(std::string_view hex) {
  Bytes bytes;
  std::string digits;
  for (char c : hex)
    if (c != ' ') digits += c;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return bytes;
}

std::string HexOf(const Bytes& bytes) { return platform::HexText(bytes, platform::HexCase::Upper); }

struct KnownRequest {
  const char* name;
  const char* digestHex;
  const char* derHex;  // written out from the RFC 3161 structure
  const char* base64;  // `openssl base64 -A` of those bytes
};

void PrintTo(const KnownRequest& row, std::ostream* os) { *os << row.name; }

const KnownRequest kKnownRequests[] = {
    {"Counting", "000102030405060708090A0B0C0D0E0F10111213",
     "3029 020101 3021 3009 06052B0E03021A 0500 0414 000102030405060708090A0B0C0D0E0F10111213 0101FF",
     "MCkCAQEwITAJBgUrDgMCGgUABBQAAQIDBAUGBwgJCgsMDQ4PEBESEwEB/w=="},
    // What a signing batch with empty queues hashes to.
    {"Sha1OfNothing", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709",
     "3029 020101 3021 3009 06052B0E03021A 0500 0414 DA39A3EE5E6B4B0D3255BFEF95601890AFD80709 0101FF",
     "MCkCAQEwITAJBgUrDgMCGgUABBTaOaPuXmtLDTJVv++VYBiQr9gHCQEB/w=="},
    {"AllOnes", "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF",
     "3029 020101 3021 3009 06052B0E03021A 0500 0414 FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF 0101FF",
     "MCkCAQEwITAJBgUrDgMCGgUABBT//////////////////////////wEB/w=="},
    // The builder does not judge the length: a SHA-256-sized value keeps the SHA-1 identifier.
    {"ThirtyTwoBytes", "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855",
     "3035 020101 302D 3009 06052B0E03021A 0500 0420 "
     "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855 0101FF",
     "MDUCAQEwLTAJBgUrDgMCGgUABCDjsMRCmPwcFJr79MiZb7kkJ65B5GSbk0yklZkbeFK4VQEB/w=="},
    {"OneZeroByte", "00", "3016 020101 300E 3009 06052B0E03021A 0500 0401 00 0101FF",
     "MBYCAQEwDjAJBgUrDgMCGgUABAEAAQH/"},
};

class KnownRequestTest : public ::testing::TestWithParam<KnownRequest> {
 protected:
  const Bytes m_digest = FromHex(GetParam().digestHex);
};

TEST_P(KnownRequestTest, EncodesExactlyTheseBytesAndText) {
  auto der = tsa::CTsClient::MakeTsRequest(m_digest);
  ASSERT_TRUE(der.has_value());
  EXPECT_EQ(HexOf(*der), HexOf(FromHex(GetParam().derHex)));
  EXPECT_EQ(tsa::TsRequestText(m_digest), GetParam().base64);
}

TEST_P(KnownRequestTest, SameDigestSameRequest) {
  // A copy in another buffer: only the digest's bytes may count, never where they lie or when.
  const Bytes copy = m_digest;
  EXPECT_EQ(tsa::CTsClient::MakeTsRequest(m_digest), tsa::CTsClient::MakeTsRequest(copy));
  EXPECT_EQ(tsa::TsRequestText(m_digest), tsa::TsRequestText(copy));
}

INSTANTIATE_TEST_SUITE_P(Digests, KnownRequestTest, ::testing::ValuesIn(kKnownRequests),
                         [](const auto& info) { return std::string(info.param.name); });

// `openssl ts -query` reads what we build.
class OpensslQueryTest : public ::testing::TestWithParam<KnownRequest> {
 protected:
  std::string Path(const std::string& name) const { return (m_home.Root() / name).string(); }

  TempHome m_home;
  const Bytes m_digest = FromHex(GetParam().digestHex);
};

// The bytes of the hex dump under "Message data:", up to the next field.
std::string MessageDataHex(const std::string& text) {
  std::istringstream lines(text);
  std::string line, hex;
  bool inData = false;
  while (std::getline(lines, line)) {
    if (line.rfind("Message data:", 0) == 0) {
      inData = true;
      continue;
    }
    if (!inData) continue;
    std::size_t dash = line.find(" - ");
    if (dash == std::string::npos) break;
    // Sixteen bytes take 47 columns; the ASCII column follows.
    std::string dump = line.substr(dash + 3, 47);
    for (char c : dump)
      if (std::isxdigit(static_cast<unsigned char>(c))) hex += static_cast<char>(std::toupper(c));
  }
  return hex;
}

TEST_P(OpensslQueryTest, ParsesWithTheExpectedFields) {
  auto der = tsa::CTsClient::MakeTsRequest(m_digest);
  ASSERT_TRUE(der.has_value());
  std::ofstream(Path("request.tsq"), std::ios::binary)
      .write(reinterpret_cast<const char*>(der->data()), static_cast<std::streamsize>(der->size()));

  ProcessResult r = RunOpenssl({"ts", "-query", "-in", Path("request.tsq"), "-text"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const char* field : {"Version: 1\n", "Hash Algorithm: sha1\n", "Policy OID: unspecified\n",
                            "Nonce: unspecified\n", "Certificate required: yes\n"})
    EXPECT_NE(r.out.find(field), std::string::npos) << field << " missing from:\n" << r.out;
  EXPECT_EQ(MessageDataHex(r.out), HexOf(m_digest)) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Digests, OpensslQueryTest, ::testing::ValuesIn(kKnownRequests),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OpensslQuery, BuildsTheSameBytesForEverySha1Digest) {
  TempHome home;
  const std::string path = (home.Root() / "theirs.tsq").string();
  for (const KnownRequest& row : kKnownRequests) {
    const Bytes digest = FromHex(row.digestHex);
    // openssl takes a digest only at the length of the algorithm it names.
    if (digest.size() != 20) continue;
    SCOPED_TRACE(row.name);
    ProcessResult r =
        RunOpenssl({"ts", "-query", "-digest", HexOf(digest), "-sha1", "-no_nonce", "-cert", "-out", path});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Bytes theirs = ReadBytes(path);
    auto ours = tsa::CTsClient::MakeTsRequest(digest);
    ASSERT_TRUE(ours.has_value());
    EXPECT_EQ(HexOf(*ours), HexOf(theirs));
  }
}

struct LengthRow {
  const char* name;
  std::size_t digestBytes;
  std::optional<std::size_t> requestBytes;  // nullopt: refused
};

void PrintTo(const LengthRow& row, std::ostream* os) { *os << row.name; }

// 29 bytes of structure around a digest of 256 bytes or more: the limit falls between 995 and
// 996.
const LengthRow kLengthRows[] = {
    {"EmptyDigest", 0, std::nullopt},
    {"Sha1Digest", 20, 43},              // one-byte lengths throughout
    {"LongFormLengths", 200, 226},       // two-byte lengths
    {"FillsTheBuffer", 995, 1024},       // three-byte lengths, exactly at the limit
    {"OneByteOver", 996, std::nullopt},  // the library would encode it
    {"DigestAloneOverTheLimit", 1025, std::nullopt},
    {"FarOver", 70000, std::nullopt},  // more than a 16-bit length
};

class RequestLengthTest : public ::testing::TestWithParam<LengthRow> {};

TEST_P(RequestLengthTest, AcceptsWhatFitsTheBuffer) {
  const Bytes digest(GetParam().digestBytes, 0xA5);
  auto der = tsa::CTsClient::MakeTsRequest(digest);
  const std::string text = tsa::TsRequestText(digest);
  if (!GetParam().requestBytes) {
    EXPECT_FALSE(der.has_value());
    EXPECT_EQ(text, "");
    return;
  }
  ASSERT_TRUE(der.has_value());
  EXPECT_EQ(der->size(), *GetParam().requestBytes);
  EXPECT_EQ(text.size(), (der->size() + 2) / 3 * 4);
  // The digest is the last thing before certReq, whatever the lengths around it.
  ASSERT_GE(der->size(), digest.size() + 3);
  EXPECT_EQ(Bytes(der->end() - 3 - static_cast<std::ptrdiff_t>(digest.size()), der->end() - 3), digest);
}

INSTANTIATE_TEST_SUITE_P(Lengths, RequestLengthTest, ::testing::ValuesIn(kLengthRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quor::test
