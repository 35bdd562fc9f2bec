// Signing and encryption batches end to end on the engine: the messages their workers post,
// and results checked against openssl and the engine's own single operations.
#include <openssl/evp.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include "batch/batch_fixture.h"
#include "cert/sign_verify.h"
#include "platform/config/narrow_text.h"
#include "support/file_text.h"
#include "support/tools.h"

namespace quor::test {
namespace {

using core::WORKER_ENC_ENDED;
using core::WORKER_ENC_STARTED;
using core::WORKER_SIGN_ENDED;
using core::WORKER_SIGN_STARTED;
using Values = std::vector<std::intptr_t>;

std::string Sha1(const std::string& bytes) {
  unsigned char digest[20];
  EVP_Digest(bytes.data(), bytes.size(), digest, nullptr, EVP_sha1(), nullptr);
  return std::string(reinterpret_cast<char*>(digest), sizeof digest);
}

struct ProgressCase {
  const char* name;
  bool sign;
  std::vector<std::size_t> files;
  std::vector<std::size_t> texts;
  Values progress;
};

class ProgressTest : public BatchTest, public ::testing::WithParamInterface<ProgressCase> {};

// The page sees these values through GetProgress; a successful batch ends on 100 just before
// its end message, and its start message comes before all of them.
TEST_P(ProgressTest, PostsThePercentagesInOrderThenTheEnd) {
  const ProgressCase& c = GetParam();
  for (std::size_t i = 0; i < c.files.size(); ++i)
    ASSERT_TRUE(engine.AddFile(MakeFile("f" + std::to_string(i), c.files[i]).first));
  for (std::size_t size : c.texts) ASSERT_TRUE(engine.AddString(std::string(size, 't')));
  ASSERT_TRUE(c.sign ? SignBatch() : EncryptBatch(kKeyText));
  WaitForEnds();
  EXPECT_EQ(Progress(), c.progress);
  std::uintptr_t started = c.sign ? WORKER_SIGN_STARTED : WORKER_ENC_STARTED;
  std::uintptr_t ended = c.sign ? WORKER_SIGN_ENDED : WORKER_ENC_ENDED;
  EXPECT_EQ(Milestones(), (std::vector<Notice>{{started, 0}, {ended, 0}}));
  EXPECT_EQ(notices.front(), (Notice{started, 0}));
  EXPECT_EQ(notices.back(), (Notice{ended, 0}));
}

INSTANTIATE_TEST_SUITE_P(
    Batches, ProgressTest,
    ::testing::Values(
        // The tenth piece makes 100, posted as 99 until the batch has succeeded.
        ProgressCase{"SignTenPieces", true, {10240}, {}, {10, 20, 30, 40, 50, 60, 70, 80, 90, 99, 100}},
        ProgressCase{"EncryptTenPieces", false, {10240}, {}, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 99, 100}},
        // A total of 0 units is 100 percent at once, held at 99.
        ProgressCase{"EncryptShortText", false, {}, {500}, {0, 99, 100}},
        ProgressCase{"SignEmptyQueues", true, {}, {}, {100}},
        ProgressCase{"EncryptEmptyQueues", false, {}, {}, {0, 100}},
        // The short last piece counts a unit of its own: 3 of a total of 2.
        ProgressCase{"SignShortLastPiece", true, {2100}, {}, {50, 99, 100}},
        // Texts add their whole units at once, after the files.
        ProgressCase{"SignFileThenText", true, {2048}, {2048}, {25, 50, 99, 100}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BatchTest, TheBatchSignatureIsThatOfTheFilesThenTheTextsInQueueOrder) {
  auto [a, aBytes] = MakeFile("a", 3000);
  auto [b, bBytes] = MakeFile("b", 1024);
  const std::string texts[] = {"abc", "", "\xd6\xd0\xce\xc4"};
  ASSERT_TRUE(engine.AddFile(a));
  ASSERT_TRUE(engine.AddFile(b));
  for (const std::string& t : texts) ASSERT_TRUE(engine.AddString(t));
  std::string all = aBytes + bBytes + texts[0] + texts[1] + texts[2];

  ASSERT_TRUE(SignBatch());
  WaitForEnds();
  std::string signature = engine.GetTotalSign(signer.certId);
  EXPECT_EQ(signature, engine.SignedData(signer.certId, all));
  WriteText(home.Root() / "all", all);
  WriteText(home.Root() / "sig", Base64Decode(signature));
  auto r = RunOpenssl({"dgst", "-sha1", "-verify", signer.publicKey.string(), "-signature",
                       (home.Root() / "sig").string(), (home.Root() / "all").string()});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;

  // The request names the same hash; openssl reads it as the form time-stamp services take.
  std::string request = engine.GetTsReq(signer.certId);
  ASSERT_EQ(request.size(), 60u);
  std::string der = Base64Decode(request);
  EXPECT_EQ(Hex(der),
            "3029020101302130090605"
            "2b0e03021a05000414" +
                Hex(Sha1(all)) + "0101ff");
  WriteText(home.Root() / "req", der);
  r = RunOpenssl({"ts", "-query", "-in", (home.Root() / "req").string(), "-text"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const char* line : {"Version: 1", "Hash Algorithm: sha1", "Policy OID: unspecified", "Nonce: unspecified",
                           "Certificate required: yes"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << " in\n" << r.out;

  // Another batch over the same data: the same request, byte for byte.
  ASSERT_TRUE(SignBatch());
  WaitForEnds(2);
  EXPECT_EQ(engine.GetTsReq(signer.certId), request);
  EXPECT_EQ(engine.GetTotalSign(signer.certId), signature);
}

// The signer's key on a token: the batch's worker thread logs in, asking for the PIN once.
class BatchOnTokenTest : public BatchTest {
 protected:
  void SetUp() override {
    std::string why;
    if (!KeepKeysOnToken(&why)) GTEST_SKIP() << why;
    BatchTest::SetUp();
  }
};

TEST_F(BatchOnTokenTest, TheWorkerSignsWithTheTokenKey) {
  auto [a, aBytes] = MakeFile("a", 5000);
  ASSERT_TRUE(engine.AddFile(a));
  ASSERT_TRUE(engine.AddString("and a text"));
  ASSERT_TRUE(SignBatch());
  WaitForEnds();
  std::string signature = engine.GetTotalSign(signer.certId);
  WriteText(home.Root() / "all", aBytes + "and a text");
  WriteText(home.Root() / "sig", Base64Decode(signature));
  auto r = RunOpenssl({"dgst", "-sha1", "-verify", signer.publicKey.string(), "-signature",
                       (home.Root() / "sig").string(), (home.Root() / "all").string()});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(PinPrompts(), 1);
}

TEST_F(BatchTest, AnEmptySigningBatchSignsTheEmptyMessage) {
  EXPECT_EQ(engine.GetTotalSign(signer.certId), "");
  EXPECT_EQ(engine.GetTsReq(signer.certId), "");
  ASSERT_TRUE(SignBatch());
  WaitForEnds();
  EXPECT_EQ(engine.GetTotalSign(signer.certId), engine.SignedData(signer.certId, ""));
  EXPECT_EQ(Hex(Base64Decode(engine.GetTsReq(signer.certId))).substr(40, 40), Hex(Sha1("")));
}

TEST_F(BatchTest, ResultsGoWithTheEntryWhenTheListIsRebuilt) {
  ASSERT_TRUE(engine.AddString("abc"));
  ASSERT_TRUE(SignBatch());
  WaitForEnds();
  ASSERT_NE(engine.GetTotalSign(signer.certId), "");
  engine.BuildUserList();
  EXPECT_EQ(engine.GetTotalSign(signer.certId), "");
  EXPECT_EQ(engine.GetTsReq(signer.certId), "");
}

TEST_F(BatchTest, EncryptedFilesAndTextsComeBackWithTheKeyAndWithOpenssl) {
  const std::size_t sizes[] = {0, 1, 1024, 3001, 4096};
  std::vector<std::string> inputs;
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    auto [path, bytes] = MakeFile("plain" + std::to_string(i), sizes[i]);
    ASSERT_TRUE(engine.AddFile(path));
    inputs.push_back(bytes);
  }
  const std::string texts[] = {"", "abc", "\xd6\xd0\xce\xc4 text", std::string(2000, 'x')};
  for (const std::string& t : texts) ASSERT_TRUE(engine.AddString(t));
  ASSERT_TRUE(EncryptBatch(kKeyText));
  WaitForEnds();
  ASSERT_EQ(Milestones().back(), (Notice{WORKER_ENC_ENDED, 0}));

  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> outputs;
  for (std::int16_t i = 0; i < static_cast<std::int16_t>(std::size(sizes)); ++i) {
    SCOPED_TRACE(sizes[i]);
    std::string out = engine.GetFileEncPath(i);
    std::filesystem::path fsOut = platform::NarrowPathToFs(out);
    EXPECT_TRUE(std::regex_match(fsOut.filename().string(), uuid)) << out;
    EXPECT_EQ(std::filesystem::status(fsOut).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    outputs.insert(out);
    // Padding always adds: up to the next multiple of 8, a whole block when already one.
    EXPECT_EQ(engine.GetFileEncSize(i), static_cast<std::int32_t>(sizes[i] / 8 * 8 + 8));
    auto restored = home.Root() / "restored";
    ASSERT_TRUE(engine.DecryptFile(kKeyText, out, platform::FsPathToNarrow(restored.string())));
    EXPECT_EQ(ReadText(restored), inputs[i]);
    auto r = RunOpenssl({"enc", "-d", "-des-ede3", "-K", kKeyHex, "-in", fsOut.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, inputs[i]);
  }
  EXPECT_EQ(outputs.size(), std::size(sizes));
  for (std::int16_t i = 0; i < static_cast<std::int16_t>(std::size(texts)); ++i) {
    std::string encrypted = engine.GetEncString(i);
    EXPECT_EQ(encrypted, engine.EncryptData(kKeyText, texts[i]));
    EXPECT_EQ(engine.DecryptData(kKeyText, encrypted), texts[i]);
    auto r = RunOpenssl({"enc", "-d", "-des-ede3", "-K", kKeyHex}, Base64Decode(encrypted));
    EXPECT_EQ(r.out, texts[i]);
  }

  // Clear forgets the queues, not the files on disk.
  engine.Clear();
  EXPECT_EQ(engine.GetFileEncCount(), 0);
  EXPECT_EQ(engine.GetEncStringCount(), 0);
  for (const std::string& out : outputs) EXPECT_TRUE(std::filesystem::exists(platform::NarrowPathToFs(out)));
}

// A failed batch ends with 1 and no 100: the page's progress stays where it was and no
// event fires. What the encryption batch did before the failure stays readable.
TEST_F(BatchTest, AFileGoneBeforeTheBatchFailsItThere) {
  auto [first, firstBytes] = MakeFile("first", 2048);
  auto [second, secondBytes] = MakeFile("second", 2048);
  ASSERT_TRUE(engine.AddFile(first));
  ASSERT_TRUE(engine.AddFile(second));
  ASSERT_TRUE(engine.AddString("after"));
  std::filesystem::remove(platform::NarrowPathToFs(second));

  ASSERT_TRUE(SignBatch());
  WaitForEnds();
  EXPECT_EQ(Milestones(), (std::vector<Notice>{{WORKER_SIGN_STARTED, 0}, {WORKER_SIGN_ENDED, 1}}));
  EXPECT_EQ(Progress(), (Values{25, 50}));
  EXPECT_EQ(engine.GetTotalSign(signer.certId), "");

  notices.clear();
  ASSERT_TRUE(EncryptBatch(kKeyText));
  WaitForEnds();
  EXPECT_EQ(Milestones(), (std::vector<Notice>{{WORKER_ENC_STARTED, 0}, {WORKER_ENC_ENDED, 1}}));
  EXPECT_EQ(Progress(), (Values{0, 25, 50}));
  std::string out = engine.GetFileEncPath(0);
  ASSERT_NE(out, "");
  EXPECT_EQ(engine.GetFileEncSize(0), 2056);
  EXPECT_EQ(engine.GetFileEncPath(1), "");
  EXPECT_EQ(engine.GetFileEncSize(1), 0);
  EXPECT_EQ(engine.GetEncString(0), "");
}

// A file that is not the size AddFile saw fails the batch: neither a signature nor a
// ciphertext of whatever part of it was there is handed back as if all was well.
TEST_F(BatchTest, AFileThatChangedSizeSinceAddFileFailsTheBatch) {
  for (std::uintmax_t size : {std::uintmax_t{10}, std::uintmax_t{4096}}) {
    SCOPED_TRACE(size);
    auto [path, bytes] = MakeFile("changed-" + std::to_string(size), 2048);
    ASSERT_TRUE(engine.AddFile(path));
    std::filesystem::resize_file(platform::NarrowPathToFs(path), size);

    notices.clear();
    ASSERT_TRUE(SignBatch());
    WaitForEnds();
    EXPECT_EQ(Milestones(), (std::vector<Notice>{{WORKER_SIGN_STARTED, 0}, {WORKER_SIGN_ENDED, 1}}));
    EXPECT_EQ(engine.GetTotalSign(signer.certId), "");

    notices.clear();
    ASSERT_TRUE(EncryptBatch(kKeyText));
    WaitForEnds();
    EXPECT_EQ(Milestones(), (std::vector<Notice>{{WORKER_ENC_STARTED, 0}, {WORKER_ENC_ENDED, 1}}));
    EXPECT_EQ(engine.GetFileEncPath(0), "");
    EXPECT_EQ(engine.GetFileEncSize(0), 0);
    engine.Clear();
  }
}

// Cut short while the worker reads it: a large sparse file (no disk used) is truncated as
// soon as the first progress shows the worker is inside it, long before it could be read
// through.
TEST_F(BatchTest, AFileTruncatedWhileReadFailsTheBatch) {
  constexpr std::uintmax_t kLarge = 256u * 1024 * 1024;
  const auto fsPath = home.Root() / "shrinking";
  for (bool sign : {true, false}) {
    SCOPED_TRACE(sign ? "signing" : "encryption");
    WriteText(fsPath, "");
    std::filesystem::resize_file(fsPath, kLarge);
    ASSERT_TRUE(engine.AddFile(platform::FsPathToNarrow(fsPath.string())));
    notices.clear();
    ASSERT_TRUE(sign ? SignBatch() : EncryptBatch(kKeyText));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto inside = [&] {
      for (auto v : Progress())
        if (v > 0) return true;
      return Ends() > 0;
    };
    while (!inside() && std::chrono::steady_clock::now() < deadline) loop.RunFor(std::chrono::milliseconds(1));
    ASSERT_EQ(Ends(), 0) << "the worker read the whole file before it could be cut";
    std::filesystem::resize_file(fsPath, 10);
    WaitForEnds();
    auto end = sign ? Notice{WORKER_SIGN_ENDED, 1} : Notice{WORKER_ENC_ENDED, 1};
    EXPECT_EQ(Milestones().back(), end);
    EXPECT_EQ(sign ? engine.GetTotalSign(signer.certId) : engine.GetFileEncPath(0), "");
    engine.Clear();
  }
}

TEST_F(BatchTest, AKeyTheCipherRefusesFailsTheBatchAsItRuns) {
  ASSERT_TRUE(engine.AddString("abc"));
  ASSERT_TRUE(EncryptBatch("c2hvcnQ="));  // "short": fewer bytes than a Triple-DES key
  WaitForEnds();
  EXPECT_EQ(Milestones(), (std::vector<Notice>{{WORKER_ENC_STARTED, 0}, {WORKER_ENC_ENDED, 1}}));
  EXPECT_EQ(engine.GetEncString(0), "");
}

// A key removed after the list was built: the signing batch starts and then fails.
TEST_F(BatchTest, AKeyGoneSinceTheListWasBuiltFailsTheSigningBatch) {
  ASSERT_TRUE(engine.AddString("abc"));
  std::filesystem::remove_all(home.Home() / "keys");
  ASSERT_TRUE(SignBatch());
  WaitForEnds();
  EXPECT_EQ(Milestones(), (std::vector<Notice>{{WORKER_SIGN_STARTED, 0}, {WORKER_SIGN_ENDED, 1}}));
  EXPECT_EQ(engine.GetTotalSign(signer.certId), "");
}

// A write that fails, as on a full disk (here a file size limit), fails the batch and
// leaves the process running; what was written stays.
TEST_F(BatchTest, AWriteThatFailsEndsTheEncryptionBatchNotTheProcess) {
  auto [path, bytes] = MakeFile("large", 256 * 1024);
  ASSERT_TRUE(engine.AddFile(path));
  rlimit was{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
  auto previousHandler = signal(SIGXFSZ, SIG_IGN);  // the write then fails with EFBIG
  rlimit small = was;
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  ASSERT_TRUE(EncryptBatch(kKeyText));
  WaitForEnds();
  setrlimit(RLIMIT_FSIZE, &was);
  signal(SIGXFSZ, previousHandler);
  EXPECT_EQ(Milestones(), (std::vector<Notice>{{core::WORKER_ENC_STARTED, 0}, {WORKER_ENC_ENDED, 1}}));
  EXPECT_EQ(engine.GetFileEncPath(0), "");
  EXPECT_LT(Progress().back(), 100);
  for (const auto& e : std::filesystem::directory_iterator(home.Root() / "runtime" / "quorapp"))
    EXPECT_EQ(std::filesystem::file_size(e.path()), 64u * 1024);
}

TEST_F(BatchTest, BatchesThatCannotStartPostNothing) {
  ASSERT_TRUE(engine.AddString("abc"));
  EXPECT_FALSE(engine.SignUpdate(std::string(40, '0'), window.Handle()));
  EXPECT_FALSE(engine.SignUpdate(signer.certId + std::string(217, ' '), window.Handle()));
  EXPECT_FALSE(engine.EncUpdate(std::string(257, 'A'), window.Handle()));
  loop.RunPending();
  EXPECT_TRUE(notices.empty());
}

// Without a window a batch runs all the same; its messages go nowhere.
TEST_F(BatchTest, ABatchWithoutAWindowStillLeavesItsResults) {
  ASSERT_TRUE(engine.AddString("abc"));
  ASSERT_TRUE(engine.SignUpdate(signer.certId, platform::kNoWindow));
  for (int i = 0; i < 2000 && engine.HasRunningBatches(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(engine.HasRunningBatches());
  EXPECT_EQ(engine.GetTotalSign(signer.certId), engine.SignedData(signer.certId, "abc"));
  loop.RunPending();
  EXPECT_TRUE(notices.empty());
}

}  // namespace
}  // namespace quor::test
