// What the queues take and what their getters give outside them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "batch/batch_fixture.h"
#include "support/file_text.h"

namespace quor::test {
namespace {

TEST_F(BatchTest, AddFileTakesOnlyARegularFileByAPathOfAtMost256Bytes) {
  auto [good, bytes] = MakeFile("good", 10);
  auto folder = home.Root() / std::string(200, 'd');
  std::filesystem::create_directories(folder);
  auto longName = folder / std::string(256 - folder.string().size() - 1, 'n');  // 256 bytes in all
  WriteText(longName, "x");
  auto tooLong = folder / std::string(256 - folder.string().size(), 'n');  // 257
  WriteText(tooLong, "x");
  auto fifo = home.Root() / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  struct Case {
    std::string path;
    bool taken;
  } cases[] = {
      {good, true},
      {longName.string(), true},
      {tooLong.string(), false},
      {(home.Root() / "missing").string(), false},
      {home.Root().string(), false},  // a folder
      {fifo.string(), false},         // would block, or never end
      {"/dev/zero", false},           // would never end
      {"", false},
      {good + std::string("\0.txt", 5), false},  // a zero byte would name another file
  };
  std::int16_t count = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(engine.AddFile(c.path), c.taken);
    count += c.taken;
    EXPECT_EQ(engine.GetFileEncCount(), count);
  }
}

// The encrypted size, the input rounded up to the next block, must fit GetFileEncSize.
TEST_F(BatchTest, AddFileRefusesAFileWhoseEncryptedSizeCouldNotBeReported) {
  for (auto [size, taken] :
       {std::pair{0x7FFFFFFFll - 8, true}, std::pair{0x7FFFFFFFll - 7, false}, std::pair{0x100000000ll + 5, false}}) {
    SCOPED_TRACE(size);
    auto path = home.Root() / "sparse";
    WriteText(path, "");
    ASSERT_EQ(truncate(path.c_str(), size), 0);  // sparse: no disk is used
    EXPECT_EQ(engine.AddFile(path.string()), taken);
  }
}

// Counts and indexes are 16-bit numbers to the page.
TEST_F(BatchTest, AQueueHoldsAtMost32767Items) {
  auto [file, bytes] = MakeFile("one", 1);
  for (int i = 0; i < 32767; ++i) {
    ASSERT_TRUE(engine.AddString("")) << i;
    ASSERT_TRUE(engine.AddFile(file)) << i;
  }
  EXPECT_FALSE(engine.AddString("one more"));
  EXPECT_FALSE(engine.AddFile(file));
  EXPECT_EQ(engine.GetEncStringCount(), 32767);
  EXPECT_EQ(engine.GetFileEncCount(), 32767);
  engine.Clear();
  EXPECT_TRUE(engine.AddString("again"));
}

TEST_F(BatchTest, GettersOutsideTheQueuesGiveTheirEmptyResults) {
  auto [file, bytes] = MakeFile("one", 1);
  ASSERT_TRUE(engine.AddFile(file));
  ASSERT_TRUE(engine.AddString(""));
  EXPECT_EQ(engine.GetEncStringCount(), 1);  // an empty text is a text
  for (std::int16_t index : {std::int16_t{0}, std::int16_t{1}, std::int16_t{-1}, std::int16_t{32767}}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(engine.GetFileEncPath(index), "");
    EXPECT_EQ(engine.GetEncString(index), "");
    EXPECT_EQ(engine.GetFileEncSize(index), index < 0 ? -1 : 0);
  }
}

}  // namespace
}  // namespace quor::test
