// The split: share texts, must shares, refusals, and any D shares giving the secret back.
#include <openssl/bn.h>

#include <algorithm>
#include <set>

#include "platform/handles/ossl.h"
#include "secret/generate.h"
#include "secret_support.h"

namespace quor::test {
namespace {

using secret::SharingScheme;

platform::BignumPtr Number(std::string_view bytes) {
  return platform::BignumPtr(
      BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()), nullptr));
}

// Every D-subset of 1..N, or every `stride`-th of them for the largest splits.
std::vector<std::vector<int>> Choices(int N, int D, int stride) {
  std::vector<std::vector<int>> all;
  std::vector<int> c(static_cast<std::size_t>(D));
  for (int t = 0; t < D; ++t) c[t] = t + 1;
  for (long k = 0;; ++k) {
    if (k % stride == 0) all.push_back(c);
    int t = D - 1;
    while (t >= 0 && c[t] == N - D + t + 1) --t;
    if (t < 0) break;
    ++c[t];
    for (int u = t + 1; u < D; ++u) c[u] = c[u - 1] + 1;
  }
  if (all.back() != c) all.push_back(c);
  return all;
}

struct SplitCase {
  const char* name;
  int N, D, K;
  std::size_t secretBytes;
  int stride;
};

void PrintTo(const SplitCase& c, std::ostream* os) {
  *os << c.name << " (N " << c.N << ", D " << c.D << ", K " << c.K << ", " << c.secretBytes << "-byte secret)";
}

class AnyDShares : public SecretTest, public ::testing::WithParamInterface<std::tuple<SplitCase, SharingScheme>> {};

TEST_P(AnyDShares, RecoverTheSecret) {
  auto [c, scheme] = GetParam();
  std::string secret = PatternSecret(c.secretBytes);
  std::string trace;
  std::optional<std::string> result;
  trace = TraceOf([&] { result = Split(secret, c.N, c.D, c.K, scheme); });
  ASSERT_TRUE(result);
  EXPECT_EQ(trace, "") << "a sound split writes nothing to standard error";

  auto shares = ShareTexts(*result);
  ASSERT_EQ(shares.size(), static_cast<std::size_t>(c.N));
  EXPECT_EQ(Join(shares), *result) << "every share, the last one too, is followed by &&&";
  for (const auto& choice : Choices(c.N, c.D, c.stride)) {
    // Recovery also needs K must shares, which are shares 1 to K.
    auto must = std::count_if(choice.begin(), choice.end(), [&](int x) { return x <= c.K; });
    std::optional<std::string> expected;
    if (must >= c.K) expected = secret;
    std::optional<std::string> got;
    TraceOf([&] { got = Recover(Join(shares, choice)); });
    ASSERT_EQ(got, expected) << "shares " << ::testing::PrintToString(choice);
  }
}

const SplitCase kSplitCases[] = {
    {"N5_D3", 5, 3, 0, 16, 1},       {"N1_D1", 1, 1, 0, 1, 1},    {"N3_D3_K3", 3, 3, 3, 7, 1},
    {"N10_D10", 10, 10, 4, 64, 1},   {"N16_D2", 16, 2, 0, 33, 1}, {"N16_D8_max", 16, 8, 0, 64, 97},
    {"N16_D10", 16, 10, 10, 64, 53}, {"N12_D1", 12, 1, 1, 5, 1},
};

INSTANTIATE_TEST_SUITE_P(Splits, AnyDShares,
                         ::testing::Combine(::testing::ValuesIn(kSplitCases),
                                            ::testing::Values(SharingScheme::Compatible, SharingScheme::Modular)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == SharingScheme::Modular ? "_modular" : "_compatible");
                         });

TEST_F(SecretTest, ShareTwoOfAFiveThreeTwoSplitHasTheShareLayout) {
  std::string secret = "门限秘密";
  auto result = Split(secret, 5, 3, 2);
  ASSERT_TRUE(result);
  auto shares = ShareTexts(*result);
  ASSERT_EQ(shares.size(), 5u);

  auto share = ReadShare(shares[1]);
  ASSERT_TRUE(share) << OpensslUnbase64(shares[1]);
  EXPECT_EQ(share->N, 5);
  EXPECT_EQ(share->D, 3);
  EXPECT_EQ(share->n, 2);
  EXPECT_EQ(share->Must, "1");
  EXPECT_EQ(share->MustNum, 2);
  EXPECT_EQ(OpensslUnbase64(shares[1]), share->Text()) << "nothing before, between or after the fields";

  std::string prime = OpensslUnbase64(share->p);
  ASSERT_EQ(prime.size(), 128u);
  EXPECT_GE(static_cast<unsigned char>(prime[0]), 0x80) << "a 1024-bit prime";
  std::string value = OpensslUnbase64(share->Seg);
  ASSERT_FALSE(value.empty());
  EXPECT_NE(value[0], '\0') << "no leading zero bytes";

  // Compatible scheme: f(2) = S + coef0 * 4 + coef1 * 2 with 20-bit coefficients.
  auto y = Number(value);
  auto s = Number(secret);
  ASSERT_TRUE(y && s && BN_sub(y.get(), y.get(), s.get()));
  EXPECT_GE(BN_num_bits(y.get()), 22);
  EXPECT_LE(BN_num_bits(y.get()), 23);
}

TEST_F(SecretTest, MustSharesAreTheFirstK) {
  for (auto [N, D, K] : {std::tuple{3, 3, 3}, std::tuple{5, 3, 2}, std::tuple{4, 2, 0}, std::tuple{6, 6, 1}}) {
    auto result = Split("must", N, D, K);
    ASSERT_TRUE(result);
    auto shares = ShareTexts(*result);
    ASSERT_EQ(shares.size(), static_cast<std::size_t>(N));
    for (int x = 1; x <= N; ++x) {
      auto share = ReadShare(shares[x - 1]);
      ASSERT_TRUE(share);
      EXPECT_EQ(share->n, x);
      EXPECT_EQ(share->Must, x <= K ? "1" : "0") << N << "," << D << "," << K << " share " << x;
      EXPECT_EQ(share->MustNum, K);
    }
  }
}

TEST_F(SecretTest, EverySplitDrawsItsOwnPrimeAndShares) {
  for (SharingScheme scheme : {SharingScheme::Compatible, SharingScheme::Modular}) {
    auto a = Split("same secret", 4, 2, 0, scheme);
    auto b = Split("same secret", 4, 2, 0, scheme);
    ASSERT_TRUE(a && b);
    auto sa = ShareTexts(*a), sb = ShareTexts(*b);
    EXPECT_NE(ReadShare(sa[0])->p, ReadShare(sb[0])->p);
    for (std::size_t i = 0; i < sa.size(); ++i) {
      EXPECT_EQ(ReadShare(sa[i])->p, ReadShare(sa[0])->p) << "one prime per split";
      EXPECT_NE(ReadShare(sa[i])->Seg, ReadShare(sb[i])->Seg);
    }
  }
}

TEST_F(SecretTest, ThresholdOneMakesEveryShareTheSecretItself) {
  std::string secret = PatternSecret(40);
  for (SharingScheme scheme : {SharingScheme::Compatible, SharingScheme::Modular}) {
    auto result = Split(secret, 4, 1, 0, scheme);
    ASSERT_TRUE(result);
    for (const std::string& share : ShareTexts(*result)) {
      EXPECT_EQ(OpensslUnbase64(ReadShare(share)->Seg), secret);
      EXPECT_EQ(Recover(share + kSeparator), secret);
      EXPECT_EQ(Recover(share), secret) << "a lone share without its closing separator";
    }
  }
}

// The compatible scheme leaves the secret's high bytes in every share; the modular one
// does not. This is the difference the setting buys.
TEST_F(SecretTest, OnlyTheModularSchemeHidesTheSecretFromOneShare) {
  std::string secret = PatternSecret(64);
  for (SharingScheme scheme : {SharingScheme::Compatible, SharingScheme::Modular}) {
    auto result = Split(secret, 5, 3, 0, scheme);
    ASSERT_TRUE(result);
    for (const std::string& share : ShareTexts(*result)) {
      std::string value = OpensslUnbase64(ReadShare(share)->Seg);
      bool leaksHighBytes = value.size() == secret.size() && value.compare(0, 56, secret, 0, 56) == 0;
      EXPECT_EQ(leaksHighBytes, scheme == SharingScheme::Compatible);
    }
  }
}

// f(x) - S is at most nine terms c x^k with c < 2^20, x <= 16 and k <= 9, so below
// (2^20 - 1)(16 + 16^2 + ... + 16^9), about 2^56.09: a 57-bit number at D = 10, which
// leaves all but the secret's last 8 bytes in every share (no carry reaches them here: the
// secret's ninth byte from the end is far below 0xff).
TEST_F(SecretTest, CompatibleSharesExceedTheSecretByLessThanTwoToTheFiftySeven) {
  const std::string secret = PatternSecret(64);
  platform::BnCtxPtr ctx(BN_CTX_new());
  platform::BignumPtr bound(BN_new()), power(BN_new()), sixteen(BN_new()), one(BN_new());
  ASSERT_TRUE(ctx && bound && power && sixteen && one && BN_set_word(sixteen.get(), 16) && BN_one(one.get()));
  BN_zero(bound.get());
  for (int k = 1; k <= 9; ++k)
    ASSERT_TRUE(BN_set_word(power.get(), static_cast<BN_ULONG>(k)) &&
                BN_exp(power.get(), sixteen.get(), power.get(), ctx.get()) &&
                BN_add(bound.get(), bound.get(), power.get()));
  ASSERT_TRUE(BN_mul_word(bound.get(), (1u << 20) - 1));
  ASSERT_EQ(BN_num_bits(bound.get()), 57);

  const auto S = Number(secret);
  int widest = 0;
  for (int split = 0; split < 40; ++split) {
    auto records = secret::GenerateShares({reinterpret_cast<const unsigned char*>(secret.data()), secret.size()}, 16,
                                          10, 0, SharingScheme::Compatible);
    ASSERT_TRUE(records);
    for (const secret::ShareRecord& r : *records) {
      std::string value = OpensslUnbase64(r.Seg);
      auto difference = Number(value);
      ASSERT_TRUE(difference && BN_sub(difference.get(), difference.get(), S.get()));
      EXPECT_FALSE(BN_is_negative(difference.get()));
      EXPECT_LT(BN_cmp(difference.get(), bound.get()), 0) << "share " << r.n;
      widest = std::max(widest, BN_num_bits(difference.get()));
      ASSERT_EQ(value.size(), secret.size());
      EXPECT_EQ(value.compare(0, 56, secret, 0, 56), 0) << "share " << r.n;
    }
  }
  // Share 16 alone has a leading term of at least 2^19 * 16^9 = 2^55.
  EXPECT_GE(widest, 56);
}

TEST_F(SecretTest, LongResultsAreReturnedWhole) {
  for (SharingScheme scheme : {SharingScheme::Compatible, SharingScheme::Modular}) {
    auto result = Split(PatternSecret(64), 16, 10, 3, scheme);
    ASSERT_TRUE(result);
    EXPECT_GT(result->size(), 4095u);
    auto shares = ShareTexts(*result);
    ASSERT_EQ(shares.size(), 16u);
    EXPECT_EQ(Join(shares), *result);
    for (const std::string& s : shares) EXPECT_TRUE(ReadShare(s));
    EXPECT_EQ(Recover(Join(shares, {16, 15, 14, 13, 12, 11, 10, 3, 2, 1})), PatternSecret(64));
  }
}

struct RefusedCase {
  const char* name;
  std::string secret;
  int N, D, K;
  const char* message;
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
  *os << c.name << " (N " << c.N << ", D " << c.D << ", K " << c.K << ", " << c.secret.size() << "-byte secret)";
}

class RefusedSplit : public SecretTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedSplit, GivesNothing) {
  const RefusedCase& c = GetParam();
  std::optional<std::string> result;
  std::string trace = TraceOf([&] { result = Split(c.secret, c.N, c.D, c.K); });
  EXPECT_FALSE(result);
  EXPECT_EQ(trace, std::string(c.message) + "\n");
}

const char kBadInput[] = "输入参数错误! ";
const char kBadThreshold[] = "门限的输入参数错误，请重新输入 ";
const char kRefused[] = "ShamirSecertSegment error! ";

INSTANTIATE_TEST_SUITE_P(Parameters, RefusedSplit,
                         ::testing::Values(RefusedCase{"secret_of_65_bytes", PatternSecret(65), 5, 3, 0, kRefused},
                                           RefusedCase{"seventeen_shares", "s", 17, 3, 0, kRefused},
                                           RefusedCase{"threshold_11", "s", 12, 11, 0, kRefused},
                                           RefusedCase{"fewer_shares_than_threshold", "s", 3, 5, 0, kBadThreshold},
                                           RefusedCase{"more_must_shares_than_threshold", "s", 5, 3, 4, kBadThreshold},
                                           RefusedCase{"negative_share_count", "s", -1, -2, -3, kBadThreshold},
                                           RefusedCase{"negative_must_count", "s", 5, 3, -1, kBadThreshold},
                                           RefusedCase{"threshold_zero", "s", 5, 0, 0, kBadThreshold},
                                           RefusedCase{"all_zero", "s", 0, 0, 0, kBadThreshold},
                                           RefusedCase{"empty_secret", "", 5, 3, 0, kBadInput},
                                           RefusedCase{"leading_zero_byte", std::string("\0abc", 4), 5, 3, 0,
                                                       kBadInput},
                                           RefusedCase{"inner_zero_byte", std::string("ab\0c", 4), 5, 3, 0, kBadInput}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SecretTest, ShareTextsAreReadableByOpensslTools) {
  auto result = Split("interop", 3, 2, 1);
  ASSERT_TRUE(result);
  auto shares = ShareTexts(*result);
  auto share = ReadShare(shares[0]);
  ASSERT_TRUE(share);

  auto decoded = RunOpenssl({"base64", "-d", "-A"}, shares[0]);
  EXPECT_EQ(decoded.exitCode, 0);
  EXPECT_EQ(decoded.out, share->Text());

  std::string hex = Hex(OpensslUnbase64(share->p));
  auto prime = RunOpenssl({"prime", "-hex", hex});
  EXPECT_EQ(prime.exitCode, 0);
  EXPECT_NE(prime.out.find("is prime"), std::string::npos) << prime.out;
  EXPECT_EQ(prime.out.find("is not prime"), std::string::npos) << prime.out;
}

}  // namespace
}  // namespace quor::test
