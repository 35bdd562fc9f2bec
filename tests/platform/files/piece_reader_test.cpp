// Reading a file in pieces: the pieces' sizes and content across block boundaries, names
// and files that must not open, a read error, and a consumer that stops.
#include "platform/files/piece_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/config/narrow_text.h"
#include "platform/text/codepage.h"
#include "support/file_text.h"
#include "support/temp_home.h"

namespace quor::platform {
namespace {

std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
  return bytes;
}

class PieceReaderTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& bytes) const {
    std::string path = (m_home.Root() / name).string();
    test::WriteText(path, bytes);
    return path;
  }

  test::TempHome m_home;
};

// 64 KiB blocks: sizes around the piece and the block boundaries.
TEST_F(PieceReaderTest, EveryPieceIsFullButTheLastAndTogetherTheyAreTheFile) {
  for (std::size_t size : {0, 1, 1023, 1024, 1025, 65535, 65536, 65537, 200000}) {
    SCOPED_TRACE(size);
    const std::string content = Pattern(size);
    PieceReader reader(Write("in", content));
    ASSERT_TRUE(reader.IsOpen());
    EXPECT_EQ(static_cast<std::size_t>(reader.Status().st_size), size);
    std::vector<std::size_t> sizes;
    std::string joined;
    ASSERT_TRUE(reader.ForEachPiece([&](std::span<const std::uint8_t> piece) {
      sizes.push_back(piece.size());
      joined.append(reinterpret_cast<const char*>(piece.data()), piece.size());
      return true;
    }));
    EXPECT_EQ(joined, content);
    EXPECT_EQ(sizes.size(), (size + kFilePieceSize - 1) / kFilePieceSize);
    for (std::size_t i = 0; i + 1 < sizes.size(); ++i) ASSERT_EQ(sizes[i], kFilePieceSize) << "piece " << i;
    if (!sizes.empty()) {
      EXPECT_GT(sizes.back(), 0u);
    }
  }
}

TEST_F(PieceReaderTest, ConsumerThatStopsEndsTheReadWithFalse) {
  PieceReader reader(Write("in", Pattern(5000)));
  int calls = 0;
  EXPECT_FALSE(reader.ForEachPiece([&](std::span<const std::uint8_t>) { return ++calls < 2; }));
  EXPECT_EQ(calls, 2);
}

TEST_F(PieceReaderTest, NamesAndFilesThatDoNotOpen) {
  const std::string existing = Write("file", "content");
  ASSERT_EQ(::mkfifo((m_home.Root() / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directories(m_home.Root() / "dir");
  const struct {
    const char* what;
    std::string path;
  } cases[] = {
      {"empty", ""},
      // Cut at the zero byte, the name would be that of the existing file.
      {"zero byte", existing + std::string("\0.txt", 5)},
      {"missing", (m_home.Root() / "missing").string()},
      {"directory", (m_home.Root() / "dir").string()},
      {"FIFO without a writer", (m_home.Root() / "fifo").string()},
      {"endless device", "/dev/zero"},
      {"empty device", "/dev/null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PieceReader reader(c.path);
    EXPECT_FALSE(reader.IsOpen());
    EXPECT_FALSE(reader.ForEachPiece([](std::span<const std::uint8_t>) { return true; }));
  }
}

// /proc/self/mem is a regular file whose first read fails (nothing is mapped at 0).
TEST_F(PieceReaderTest, ReadErrorGivesFalse) {
  PieceReader reader("/proc/self/mem");
  ASSERT_TRUE(reader.IsOpen());
  EXPECT_FALSE(reader.ForEachPiece([](std::span<const std::uint8_t>) { return true; }));
}

// Names arrive as narrow text in the code page and reach the file system as UTF-8.
TEST_F(PieceReaderTest, NarrowNamesOpenTheUtf8File) {
  const std::string utf8 = Write("\xe6\x96\x87\xe4\xbb\xb6.txt", "content");  // 文件.txt
  const std::string narrow = FsPathToNarrow(utf8);
  ASSERT_NE(narrow, utf8);
  EXPECT_EQ(NarrowPathToFsChecked(narrow), utf8);
  EXPECT_TRUE(PieceReader(narrow).IsOpen());
}

}  // namespace
}  // namespace quor::platform
