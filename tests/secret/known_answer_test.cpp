// Share sets computed outside this code (Python's integers) over the 1024-bit prime of
// RFC 2409's second Oakley group, read back by the recovery.
// Made by known_answers.py beside this file: `python3 tests/secret/known_answers.py` prints
// them again; with `--check tests/secret/known_answer_test.cpp` it compares them with this
// table (ctest runs that too).
#include "secret_support.h"

namespace quor::test {
namespace {

constexpr char kOakleyPrimeHex[] =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DDEF9519B3CD3A4"
    "31B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7EDEE386BFB5A899FA5AE9F24117C4"
    "B1FE649286651ECE65381FFFFFFFFFFFFFFFF";

struct Vector {
  const char* name;
  std::string secret;
  int N, D, K;
  // Share values f(x) for x = 1, 2, ... in hexadecimal.
  std::vector<const char*> values;
  std::vector<std::vector<int>> choices;
};

void PrintTo(const Vector& v, std::ostream* os) {
  *os << v.name << " (N " << v.N << ", D " << v.D << ", K " << v.K << ", secret " << Hex(v.secret) << ")";
}

// compatible: f(x) = "Hello, shares" + 600001 x^2 + 999999 x, never reduced.
// modular: f(x) = GBK "模块秘密" + c0 x^2 + c1 x mod p, c0 and c1 drawn below p by
// Python's random.Random(7).
// spread: f(x) = "far apart" + 1048575 x, read from indices 13 apart; an integer weight
// 9! * L_i(0) does not exist for them.
const Vector kVectors[] = {
    {"compatible",
     "Hello, shares",
     5,
     3,
     1,
     {"48656c6c6f2c207368618acf73", "48656c6c6f2c20736861b588f5", "48656c6c6f2c20736861f291f9",
      "48656c6c6f2c2073686241ea7f", "48656c6c6f2c20736862a39287"},
     {{1, 2, 3}, {1, 3, 5}, {5, 4, 1}, {2, 1, 4}}},
    {"modular",
     "\xc4\xa3\xbf\xe9\xc3\xd8\xc3\xdc",
     5,
     3,
     0,
     {"ba61e90a987ba25d22a46122c341516b22fc0639689054402983b9989af15fb23ba92962e826a008cd091c7c60dab5c7fd34baf38d2b"
      "091aa06b07462e87377ca243280ecc0b248c0afa1c41ea9d9b4123b32f9b698aa1a850b1b9a2831b6af7def0eac078180947a2428ac63"
      "a60a91f74e95800193b1ae24c8a56bfb75eeec9",
      "b7a53885a343a56e98412dbb831416b3ddee6cfb76c1983c1f46928cfa6dbac98d5db3158897f97f72b6564dc91178f2f159ebb65de8"
      "5ab30c8140648b82e83b12b0d0dbc14162781ead88bf2e3041df89310a1e41e0fc6ab99689fa3088866b85ef0dd2603331a9ffffcd0ac"
      "9725b1321a83178a5e5a92fb9bf895e50b28228",
      "f7c9ee712058093429e6406c60e1120ef59d96d1ab6fe8c50a4ad8e5a8dcddb9f7295bbe1c67a7864251b5edc6d84e5ecc04abfc3f72"
      "37e4746db5c909522672a12a2fd44cf47c0a1f9ffaee2d1672a224c5d2722f3afdb246adcdbdfc4e0a48e332d53112db18ccc7d6eadf2"
      "98035c14f64f2bb92e5fe6b0c4357c58fd37df8",
      "7ad00acd0fb8cdae0e83be933b3f8147a543213085bf2909c18e3e9a1bd6fc0f770064b668820efaea9132e2cbfb312d9d9fe211648e"
      "5d93a8055d05b595ddebfdce0f8b01d2aefc294bbd5884f1aec2022545ad8b60b813ebf82836f2653ea20883d4e135861f0a4b28c031d"
      "e3f1943b4f73576f355c7124415c1f574c1e23a",
      "40b78d997165f2dc0f2982d233982692b1a56ea3868b75db6e1311b2ddc3e23e0eee8ca4a7facaffbcbed5a666ae263d55c0a7a99a77"
      "0edbd773408882ad22de787da56d4d2dbd942036857498207506159ba6b9fc8a18fab574f61c06d4db64e41a78de22bde4083894711463"
      "fa25809b875ffcb41b56a76136c7edff7daeed"},
     {{1, 2, 3}, {1, 3, 5}, {4, 2, 5}, {5, 3, 4}}},
    {"spread",
     "far apart",
     16,
     2,
     0,
     {"666172206170717273", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
      nullptr, nullptr, "666172206171417266", nullptr, "666172206171617264"},
     {{1, 14}, {14, 16}, {16, 1}}},
};

class KnownAnswer : public SecretTest, public ::testing::WithParamInterface<Vector> {};

TEST_P(KnownAnswer, RecoversTheSecret) {
  const Vector& v = GetParam();
  std::string prime = OpensslBase64(FromHex(kOakleyPrimeHex));
  for (const auto& choice : v.choices) {
    std::string input;
    for (int x : choice) {
      ShareFields f{v.N,
                    v.D,
                    x,
                    prime,
                    OpensslBase64(FromHex(v.values.at(static_cast<std::size_t>(x - 1)))),
                    x <= v.K ? "1" : "0",
                    v.K};
      input += f.ShareText() + kSeparator;
    }
    std::optional<std::string> got;
    TraceOf([&] { got = Recover(input); });
    EXPECT_EQ(got, v.secret) << ::testing::PrintToString(choice);
  }
}

INSTANTIATE_TEST_SUITE_P(Vectors, KnownAnswer, ::testing::ValuesIn(kVectors),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quor::test
