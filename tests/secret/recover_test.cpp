// The recovery: counts, order, repeated and mixed shares, and malformed input.
#include <algorithm>
#include <cctype>
#include <map>

#include "secret_support.h"

namespace quor::test {
namespace {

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

  // The recovered text and what was written to standard error.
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
  EXPECT_EQ(Run(m_result), std::pair(std::optional(m_secret), std::string()));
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

// Where each share's text starts in the whole result; its "&&&" follows it.
std::vector<std::size_t> ShareStarts(const std::vector<std::string>& shares) {
  std::vector<std::size_t> starts;
  std::size_t at = 0;
  for (const std::string& s : shares) {
    starts.push_back(at);
    at += s.size() + 3;
  }
  return starts;
}

// A copy cut short gives the secret while three whole shares remain and what trails them
// is at most seven characters after a separator, too short to be read as a share. A longer
// broken piece or a broken separator makes it malformed. Under the sanitizers this is
// also where a read past the end would show.
TEST_F(RecoverTest, CutCopiesGiveTheSecretOnlyWhileThreeWholeSharesRemain) {
  const auto starts = ShareStarts(m_shares);
  for (std::size_t cut = 0; cut <= m_result.size(); ++cut) {
    std::size_t whole = 0;  // shares whose whole text is inside the cut
    while (whole < m_shares.size() && starts[whole] + m_shares[whole].size() <= cut) ++whole;
    std::size_t lastEnd = whole ? starts[whole - 1] + m_shares[whole - 1].size() : 0;
    bool brokenSeparator = whole && cut > lastEnd && cut < lastEnd + 3;
    std::size_t tail = whole ? (cut >= lastEnd + 3 ? cut - lastEnd - 3 : 0) : cut;

    std::pair<std::optional<std::string>, std::string> expected;
    if (cut == 0)
      expected.second = kEmpty;
    else if (whole == 0 || brokenSeparator || tail > 7)
      expected.second = kBadFormat;
    else if (whole < 3)
      expected.second = kTooFew;
    else
      expected = {m_secret, ""};
    ASSERT_EQ(Run(m_result.substr(0, cut)), expected) << "cut after " << cut << " of " << m_result.size();
  }
}

bool IsBase64Character(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/'; }

// Standard Base64: alphabet characters, then at most two "=", in groups of four.
bool IsPaddedBase64(const std::string& text) {
  std::size_t body = text.find_last_not_of('=') + 1;
  return text.size() % 4 == 0 && text.size() - body <= 2 &&
         std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(body), IsBase64Character);
}

// The number a Base64 value stands for, as big-endian bytes without leading zeros.
std::string NumberOf(const std::string& base64) {
  std::string bytes = OpensslUnbase64(base64);
  return bytes.substr(std::min(bytes.find_first_not_of('\0'), bytes.size()));
}

// What recovering the whole result must give once share `share` (counted from 0) reads
// `damaged` instead of `original`. Shares carry no integrity check, and recovery
// interpolates shares 1 to 3 and only counts 4 and 5.
enum class Outcome { Secret, Nothing, NotTheSecret, SecretOrNothing, Unchecked };

Outcome AfterDamage(std::size_t share, const std::string& original, const std::string& damaged) {
  bool used = share < 3;
  // Every share must be a share text, read or only counted.
  if (!IsPaddedBase64(damaged)) return Outcome::Nothing;
  // Only the spare bits before "=" changed, which decoding drops.
  if (OpensslUnbase64(damaged) == OpensslUnbase64(original)) return Outcome::Secret;
  auto before = ReadShare(original), after = ReadShare(damaged);
  ShareFields rest = after ? *after : ShareFields{};
  rest.p = before->p;
  rest.Seg = before->Seg;
  // A count, an index or a key: share 1's change what the checks demand, another share's
  // an index or a count; only a share recovery merely counts is sure to give no wrong text.
  if (!after || rest.Text() != before->Text()) return used ? Outcome::Unchecked : Outcome::SecretOrNothing;
  // One character reaches at most two decoded bytes, so either the prime or the value.
  bool prime = after->p != before->p;
  const std::string& value = prime ? after->p : after->Seg;
  if (!IsPaddedBase64(value)) return Outcome::Nothing;
  if (!used || NumberOf(value) == NumberOf(prime ? before->p : before->Seg)) return Outcome::Secret;
  // A different prime among the first three is refused; a different value rebuilds
  // some other number.
  return prime ? Outcome::Nothing : Outcome::NotTheSecret;
}

struct Damage {
  const char* name;
  // The damaged character, or nothing where this damage leaves the character alone.
  std::optional<char> (*apply)(char c);
};

const Damage kDamages[] = {
    // Turns some Base64 characters into others, the rest and the separators out of the alphabet.
    {"xor_0x41", [](char c) -> std::optional<char> { return static_cast<char>(c ^ 0x41); }},
    // Always another Base64 character, so the share text still decodes.
    {"next_base64_character",
     [](char c) -> std::optional<char> {
       static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
       std::size_t at = alphabet.find(c);
       if (c == '\0' || at == std::string::npos) return std::nullopt;
       return alphabet[(at + 1) % alphabet.size()];
     }},
};

// Every character of the whole result damaged in turn, each copy recovered.
TEST_F(RecoverTest, DamagedCharactersGiveWhatTheirPlaceDecides) {
  const auto starts = ShareStarts(m_shares);
  std::map<Outcome, int> seen;
  for (const Damage& damage : kDamages) {
    for (std::size_t at = 0; at < m_result.size(); ++at) {
      auto replaced = damage.apply(m_result[at]);
      if (!replaced) continue;
      std::string damaged = m_result;
      damaged[at] = *replaced;
      std::size_t share = 0;
      while (share + 1 < starts.size() && starts[share + 1] <= at) ++share;
      bool inSeparator = at >= starts[share] + m_shares[share].size();
      Outcome expected =
          inSeparator ? Outcome::Nothing
                      : AfterDamage(share, m_shares[share], damaged.substr(starts[share], m_shares[share].size()));
      ++seen[expected];

      auto [got, trace] = Run(damaged);
      std::string where =
          std::string(damage.name) + " at " + std::to_string(at) + " (share " + std::to_string(share + 1) + ")";
      if (!got) {
        EXPECT_FALSE(trace.empty()) << where << ": a failure says why";
      }
      switch (expected) {
        case Outcome::Secret: EXPECT_EQ(got, m_secret) << where; break;
        case Outcome::Nothing: EXPECT_FALSE(got) << where; break;
        case Outcome::NotTheSecret: EXPECT_NE(got, m_secret) << where; break;
        case Outcome::SecretOrNothing: EXPECT_TRUE(!got || got == m_secret) << where; break;
        case Outcome::Unchecked: break;
      }
    }
  }
  // The sweep reaches every kind of place.
  for (Outcome o : {Outcome::Secret, Outcome::Nothing, Outcome::NotTheSecret, Outcome::SecretOrNothing})
    EXPECT_GT(seen[o], 0) << static_cast<int>(o);
}

}  // namespace
}  // namespace quor::test
