// Batches of both kinds at once, and the page's calls while they run. Run under
// ThreadSanitizer in CI: these tests exist as much for its reports as for their checks.
#include <filesystem>

#include "batch/batch_fixture.h"

namespace quor::test {
namespace {

using core::WORKER_ENC_ENDED;
using core::WORKER_SIGN_ENDED;

class ConcurrentBatchTest : public BatchTest {
 protected:
  // Enough that a batch is still running when the next call comes.
  void QueueWork() {
    for (int i = 0; i < 6; ++i) {
      auto [path, bytes] = MakeFile("in" + std::to_string(i), 512 * 1024 + 7 * i);
      ASSERT_TRUE(engine.AddFile(path));
      data += bytes;
    }
    for (const char* text : {"one", "two"}) {
      ASSERT_TRUE(engine.AddString(text));
      data += text;
    }
  }
  bool Ended(std::uintptr_t code) const {
    return std::find(notices.begin(), notices.end(), Notice{code, 0}) != notices.end();
  }

  std::string data;  // the queued files' bytes, then the texts'
};

// Each batch works on the queues as they were when it started: what the page adds meanwhile
// waits for the next one. A second batch of a kind that runs is refused, not queued.
TEST_F(ConcurrentBatchTest, SigningAndEncryptionRunTogetherWhileThePageAddsAndReads) {
  QueueWork();
  ASSERT_TRUE(SignBatch());
  ASSERT_TRUE(EncryptBatch(kKeyText));
  EXPECT_FALSE(SignBatch());
  EXPECT_FALSE(EncryptBatch(kKeyText));
  auto [extra, extraBytes] = MakeFile("extra", 3000);
  int added = 0;
  while (Ends() < 2) {
    if (added < 50 && engine.AddFile(extra)) ++added;
    EXPECT_TRUE(engine.AddString("later"));
    for (std::int16_t i = 0; i < 6; ++i) {
      engine.GetFileEncPath(i);
      engine.GetFileEncSize(i);
    }
    engine.GetEncString(0);
    engine.GetTotalSign(signer.certId);
    EXPECT_NE(engine.SignedData(signer.certId, "meanwhile"), "");  // the same key, on this thread
    loop.RunFor(std::chrono::milliseconds(1));
  }
  loop.RunPending();
  ASSERT_TRUE(Ended(WORKER_SIGN_ENDED));
  ASSERT_TRUE(Ended(WORKER_ENC_ENDED));
  EXPECT_EQ(engine.GetTotalSign(signer.certId), engine.SignedData(signer.certId, data));
  for (std::int16_t i = 0; i < 6; ++i) EXPECT_NE(engine.GetFileEncPath(i), "") << i;
  EXPECT_EQ(engine.GetFileEncPath(6), "");  // added while the batch ran
  EXPECT_EQ(engine.GetEncString(0), engine.EncryptData(kKeyText, "one"));
  EXPECT_EQ(engine.GetEncString(2), "");
  EXPECT_EQ(engine.GetFileEncCount(), 6 + added);
}

// Clearing the queues or rebuilding the user list during a batch takes nothing from under
// it: both batches still end with success. Their results went with what was cleared or
// replaced, as after any Clear or rebuild.
TEST_F(ConcurrentBatchTest, ClearAndRebuildWhileBatchesRunTakeNothingFromUnderThem) {
  QueueWork();
  ASSERT_TRUE(SignBatch());
  ASSERT_TRUE(EncryptBatch(kKeyText));
  while (Ends() < 2) {
    engine.Clear();
    engine.BuildUserList();
    auto [path, bytes] = MakeFile("meanwhile", 100);
    engine.AddFile(path);
    loop.RunFor(std::chrono::milliseconds(1));
  }
  loop.RunPending();
  EXPECT_TRUE(Ended(WORKER_SIGN_ENDED));
  EXPECT_TRUE(Ended(WORKER_ENC_ENDED));
  EXPECT_EQ(engine.GetTotalSign(signer.certId), "");
  // The entry found now is free for a batch of its own.
  engine.Clear();
  ASSERT_TRUE(engine.AddString("abc"));
  ASSERT_TRUE(SignBatch());
  WaitForEnds(3);
  EXPECT_EQ(engine.GetTotalSign(signer.certId), engine.SignedData(signer.certId, "abc"));
}

// The engine waits for its workers as it goes: nothing they use goes before them.
TEST_F(ConcurrentBatchTest, AnEngineThatGoesWhileItsBatchesRunWaitsForThem) {
  auto [path, bytes] = MakeFile("big", 2 * 1024 * 1024);
  {
    engine::CAppEngine other;
    other.BuildUserList();
    ASSERT_TRUE(other.AddFile(path));
    ASSERT_TRUE(other.SignUpdate(signer.certId, window.Handle()));
    ASSERT_TRUE(other.EncUpdate(kKeyText, window.Handle()));
    EXPECT_TRUE(other.HasRunningBatches());
  }
  loop.RunPending();
  EXPECT_EQ(Ends(), 2);
}

}  // namespace
}  // namespace quor::test
