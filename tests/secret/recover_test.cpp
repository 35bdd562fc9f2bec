// The recovery: counts, order, repeated and mixed shares, and malformed input.
#include <algorithm>

#include "secret_support.h"

namespace quor::test {
namespace {

constexpr char kRebuildOk[] = "门限秘密重构恢复测试成功! \n";
constexpr char kRebuildFailed[] = "门限秘密重构恢复测试失败 \n";
constexpr char kBadFormat[] = "输入数据格式不正确!\n";
constexpr char kEmpty[] = "输入参数错误!\n";
constexpr char kTooFew[] = "秘密重构恢复失败, 由于秘密分额数量低于门限D \n";
constexpr char kTooFewMust[] = "秘密重构恢复失败, 由于必选的秘密分额数量低于最小数量 \n";

// One split per test, made once: N 5, D 3, K 2.
class RecoverTest : public SecretTest {
 protected:
  void SetUp() override {
    auto result = Split(m_secret, 5, 3, 2);
    ASSERT_TRUE(result);
    m_result = *result;
    m_shares = ShareTexts(m_result);
    ASSERT_EQ(m_shares.size(), 5u);
  }

  // The recovered text and what ShareTrace was sent.
  std::pair<std::optional<std::string>, std::string> Run(const std::string& input) {
    std::optional<std::string> got;
    std::string trace = TraceOf([&] { got = Recover(input); });
    return {got, trace};
  }

  std::string m_secret = "秘密 shared by five";
  std::string m_result;
  std::vector<std::string> m_shares;
};

TEST_F(RecoverTest, TheWholeResultAndAnyThreeWithBothMustSharesGiveTheSecret) {
  EXPECT_EQ(Run(m_result), std::pair(std::optional(m_secret), std::string(kRebuildOk)));
  EXPECT_EQ(Recover(Join(m_shares, {1, 2, 5})), m_secret);
  EXPECT_EQ(Recover(Join(m_shares, {2, 4, 1})), m_secret);
}

TEST_F(RecoverTest, OrderDoesNotMatter) {
  std::vector<int> order = {1, 2, 3, 4, 5};
  do {
    ASSERT_EQ(Recover(Join(m_shares, order)), m_secret) << ::testing::PrintToString(order);
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST_F(RecoverTest, SharesBeyondTheThresholdCountOnlyAsMustShares) {
  // The first three are no must shares; the two after them satisfy K = 2.
  EXPECT_EQ(Recover(Join(m_shares, {3, 4, 5, 1, 2})), m_secret);
  // A repeated share after the first D is only counted, never interpolated.
  EXPECT_EQ(Recover(Join(m_shares, {1, 2, 3, 3, 3})), m_secret);
}

TEST_F(RecoverTest, TooFewSharesOrMustSharesAreRefused) {
  EXPECT_EQ(Run(Join(m_shares, {1, 2})), std::pair(std::optional<std::string>(), std::string(kTooFew)));
  EXPECT_EQ(Run(Join(m_shares, {1, 3, 4})), std::pair(std::optional<std::string>(), std::string(kTooFewMust)));
  EXPECT_EQ(Run(Join(m_shares, {3, 4, 5, 1})), std::pair(std::optional<std::string>(), std::string(kTooFewMust)));
}

TEST_F(RecoverTest, RepeatedOrMixedSharesAmongTheFirstDFail) {
  auto other = Split(m_secret, 5, 3, 2);
  ASSERT_TRUE(other);
  auto otherShares = ShareTexts(*other);
  for (const std::string& input : {Join(m_shares, {1, 2, 2}), Join(m_shares, {1, 1, 2}),
                                   m_shares[0] + kSeparator + m_shares[1] + kSeparator + otherShares[2] + kSeparator,
                                   otherShares[0] + kSeparator + m_shares[1] + kSeparator + m_shares[2] + kSeparator})
    EXPECT_EQ(Run(input), std::pair(std::optional<std::string>(), std::string(kRebuildFailed)));
}

TEST_F(RecoverTest, CopiedSharesReadWithoutTheirLastSeparatorOrWithLineBreaks) {
  std::string noLastSeparator = m_shares[0] + kSeparator + m_shares[1] + kSeparator + m_shares[4];
  EXPECT_EQ(Recover(noLastSeparator), m_secret);
  std::string lines = m_shares[0] + "&&&\r\n" + m_shares[1] + "&&&\n" + m_shares[4] + "&&&\n\n\n\n\n\n\n\n\n\n\n\n";
  EXPECT_EQ(Recover(lines), m_secret);
  std::string wrapped = m_shares[0].substr(0, 60) + "\n" + m_shares[0].substr(60) + kSeparator + m_shares[1] +
                        kSeparator + m_shares[4] + kSeparator;
  EXPECT_EQ(Recover(wrapped), m_secret) << "a share broken over two lines";
}

// Variations of share 1's fields, each made into a share text by OpenSSL's encoder.
struct MalformedCase {
  const char* name;
  std::string (*make)(const ShareFields& one, const std::vector<std::string>& shares);
  const char* trace;
};

void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name << " (expects \"" << c.trace << "\")"; }

std::string WithShares23(const std::string& first, const std::vector<std::string>& shares) {
  return first + kSeparator + shares[1] + kSeparator + shares[2] + kSeparator;
}

std::string Edited(const ShareFields& one, const std::vector<std::string>& shares, void (*edit)(ShareFields&)) {
  ShareFields f = one;
  edit(f);
  return WithShares23(f.ShareText(), shares);
}

// Shares 1 to 3 with the same edit, so the edited field is all that is wrong.
std::string AllEdited(const std::vector<std::string>& shares, void (*edit)(ShareFields&)) {
  std::string text;
  for (std::size_t i = 0; i < 3; ++i) {
    ShareFields f = *ReadShare(shares[i]);
    edit(f);
    text += f.ShareText() + kSeparator;
  }
  return text;
}

std::string WithoutKey(const ShareFields& one, const std::vector<std::string>& shares, const std::string& key) {
  std::string text = one.Text();
  std::size_t at = text.find(key);
  text.erase(at, key.size());
  return WithShares23(OpensslBase64(text), shares);
}

const MalformedCase kMalformed[] = {
    {"empty", [](const ShareFields&, const std::vector<std::string>&) { return std::string(); }, kEmpty},
    {"ten_characters", [](const ShareFields&, const std::vector<std::string>&) { return std::string("QUJDREVG&&"); },
     kBadFormat},
    {"separators_only",
     [](const ShareFields&, const std::vector<std::string>&) { return std::string("&&&&&&&&&&&&&&&&&&"); },
     kBadFormat},
    {"not_base64",
     [](const ShareFields&, const std::vector<std::string>& s) { return WithShares23("this is not a share!", s); },
     kBadFormat},
    {"misplaced_padding",
     [](const ShareFields&, const std::vector<std::string>& s) { return WithShares23("QQ==QUJD", s); }, kBadFormat},
    {"base64_of_other_text",
     [](const ShareFields&, const std::vector<std::string>& s) {
       return WithShares23(OpensslBase64("nothing like a share here"), s);
     },
     kBadFormat},
    {"no_N", [](const ShareFields& f, const std::vector<std::string>& s) { return WithoutKey(f, s, "N="); }, kBadFormat},
    {"no_D", [](const ShareFields& f, const std::vector<std::string>& s) { return WithoutKey(f, s, "D="); }, kBadFormat},
    {"no_n", [](const ShareFields& f, const std::vector<std::string>& s) { return WithoutKey(f, s, "n="); }, kBadFormat},
    {"no_p", [](const ShareFields& f, const std::vector<std::string>& s) { return WithoutKey(f, s, "p="); }, kBadFormat},
    {"no_Seg",
     [](const ShareFields& f, const std::vector<std::string>& s) { return WithoutKey(f, s, "Seg="); }, kBadFormat},
    {"no_Must",
     [](const ShareFields& f, const std::vector<std::string>& s) { return WithoutKey(f, s, "Must="); }, kBadFormat},
    {"no_MustNum",
     [](const ShareFields& f, const std::vector<std::string>& s) { return WithoutKey(f, s, "MustNum="); },
     kBadFormat},
    {"N_not_a_number",
     [](const ShareFields& f, const std::vector<std::string>& s) {
       std::string text = f.Text();
       text.replace(0, 3, "N=x");
       return WithShares23(OpensslBase64(text), s);
     },
     kBadFormat},
    {"MustNum_with_trailing_text",
     [](const ShareFields& f, const std::vector<std::string>& s) { return WithShares23(OpensslBase64(f.Text() + "x"), s); },
     kBadFormat},
    {"N_over_nine_digits",
     [](const ShareFields& f, const std::vector<std::string>& s) {
       std::string text = f.Text();
       text.replace(0, 3, "N=99999999999");
       return WithShares23(OpensslBase64(text), s);
     },
     kBadFormat},
    {"p_not_base64",
     [](const ShareFields& f, const std::vector<std::string>& s) {
       return Edited(f, s, [](ShareFields& e) { e.p = "p!p!"; });
     },
     kBadFormat},
    {"p_of_500_characters",
     [](const ShareFields& f, const std::vector<std::string>& s) {
       return Edited(f, s, [](ShareFields& e) { e.p = std::string(496, 'A') + e.p.substr(0, 4); });
     },
     kBadFormat},
    {"Seg_of_500_characters",
     [](const ShareFields& f, const std::vector<std::string>& s) {
       return Edited(f, s, [](ShareFields& e) { e.Seg = std::string(500, 'A'); });
     },
     kBadFormat},
    {"Must_of_4_characters",
     [](const ShareFields& f, const std::vector<std::string>& s) {
       return Edited(f, s, [](ShareFields& e) { e.Must = "1111"; });
     },
     kBadFormat},
    {"share_text_of_1200_characters",
     [](const ShareFields&, const std::vector<std::string>& s) { return WithShares23(std::string(1200, 'A'), s); },
     kBadFormat},
    {"seventeen_shares",
     [](const ShareFields&, const std::vector<std::string>& s) {
       std::string text;
       for (int i = 0; i < 17; ++i) text += s[static_cast<std::size_t>(i % 5)] + kSeparator;
       return text;
     },
     kBadFormat},
    {"threshold_zero",
     [](const ShareFields& f, const std::vector<std::string>& s) {
       return Edited(f, s, [](ShareFields& e) { e.D = 0; });
     },
     kRebuildFailed},
    {"seventeen_as_N",
     [](const ShareFields& f, const std::vector<std::string>& s) {
       return Edited(f, s, [](ShareFields& e) { e.N = 17; });
     },
     kRebuildFailed},
    {"N_below_D",
     [](const ShareFields& f, const std::vector<std::string>& s) {
       return Edited(f, s, [](ShareFields& e) { e.N = 2; });
     },
     kRebuildFailed},
    {"index_zero",
     [](const ShareFields& f, const std::vector<std::string>& s) {
       return Edited(f, s, [](ShareFields& e) { e.n = 0; });
     },
     kRebuildFailed},
    {"index_above_N",
     [](const ShareFields& f, const std::vector<std::string>& s) {
       return Edited(f, s, [](ShareFields& e) { e.n = 6; });
     },
     kRebuildFailed},
    {"even_prime",
     [](const ShareFields&, const std::vector<std::string>& s) {
       return AllEdited(s, [](ShareFields& e) { e.p = OpensslBase64(std::string(127, '\x7f') + '\x10'); });
     },
     kRebuildFailed},
    {"prime_zero",
     [](const ShareFields&, const std::vector<std::string>& s) {
       return AllEdited(s, [](ShareFields& e) { e.p = "AAAA"; });
     },
     kRebuildFailed},
    {"prime_sharing_a_factor_with_15_factorial",
     [](const ShareFields&, const std::vector<std::string>& s) {
       return AllEdited(s, [](ShareFields& e) { e.p = OpensslBase64(std::string(1, '\x0f')); });
     },
     kRebuildFailed},
};

class MalformedInput : public RecoverTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedInput, GivesNothing) {
  auto one = ReadShare(m_shares[0]);
  ASSERT_TRUE(one);
  std::string input = GetParam().make(*one, m_shares);
  auto [got, trace] = Run(input);
  EXPECT_FALSE(got);
  EXPECT_EQ(trace, GetParam().trace);
}

INSTANTIATE_TEST_SUITE_P(Recovery, MalformedInput, ::testing::ValuesIn(kMalformed),
                         [](const auto& info) { return std::string(info.param.name); });

// Truncated and bit-flipped copies of real input must never crash, hang or read past
// their end; under the sanitizers this is where an overrun would show. (A flipped value
// may still give a wrong secret: shares carry no integrity check.)
TEST_F(RecoverTest, DamagedCopiesNeverCrash) {
  TraceOf([&] {
    for (std::size_t cut = 0; cut < m_result.size(); cut += 7) Recover(std::string_view(m_result).substr(0, cut));
    for (std::size_t at = 0; at < m_result.size(); at += 11) {
      std::string damaged = m_result;
      damaged[at] = static_cast<char>(damaged[at] ^ 0x41);
      Recover(damaged);
    }
  });
}

}  // namespace
}  // namespace quor::test
