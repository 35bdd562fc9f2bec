// File operations: what each failure leaves behind, inputs that are not regular files,
// outputs that are the input under another name, errors in the middle, progress, paths.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/config/narrow_text.h"
#include "support/temp_home.h"
#include "symm/symm_cipher.h"
#include "symm_support.h"

namespace quor::test {
namespace {

class CipherFilesTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return (m_home.Root() / name).string(); }

  TempHome m_home;
  symm::CSymmCipher m_tdes;
  std::string m_key = KeyText(KeyBytes(24));
};

TEST_F(CipherFilesTest, FileBytesIncludingZerosComeBackWhole) {
  std::string plain(5000, '\0');
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>(i % 7 == 0 ? 0 : i);
  WriteText(Path("in"), plain);
  ASSERT_TRUE(m_tdes.EncryptFile(m_key, Path("in"), Path("enc")));
  ASSERT_TRUE(m_tdes.DecryptFile(m_key, Path("enc"), Path("dec")));
  EXPECT_EQ(ReadText(Path("dec")), plain);
}

TEST_F(CipherFilesTest, ExistingOutputIsReplaced) {
  WriteText(Path("in"), "short");
  WriteText(Path("out"), PatternBytes(10000));
  ASSERT_TRUE(m_tdes.EncryptFile(m_key, Path("in"), Path("out")));
  EXPECT_EQ(ReadText(Path("out")).size(), 8u);
}

TEST_F(CipherFilesTest, FailuresBeforeTheCipherAndWhatTheyLeave) {
  WriteText(Path("in"), "text");
  const std::string longest(256, 'k');
  const struct {
    const char* what;
    std::string key, in, out;
    bool outputCreated;
  } cases[] = {
      {"empty key", "", Path("in"), Path("out1"), true},
      {"short key", KeyText(KeyBytes(16)), Path("in"), Path("out2"), true},
      {"key of 257", std::string(257, 'A'), Path("in"), Path("out3"), false},
      {"missing input", m_key, Path("missing"), Path("out4"), false},
      {"empty input path", m_key, "", Path("out5"), false},
      {"input path of 257", m_key, Path("in") + std::string(257, '/'), Path("out6"), false},
      {"output path of 257", m_key, Path("in"), Path("out7") + std::string(257 - Path("out7").size(), 'x'), false},
      {"output in a missing folder", m_key, Path("in"), Path("nofolder/out8"), false},
      // Cut at the zero byte, either name would be that of another file.
      {"zero byte in the input path", m_key, Path("in") + std::string("\0x", 2), Path("out9"), false},
      {"zero byte in the output path", m_key, Path("in"), Path("out10") + std::string("\0x", 2), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(m_tdes.EncryptFile(c.key, c.in, c.out));
    EXPECT_EQ(Exists(c.out), c.outputCreated);
    if (c.outputCreated) {
      EXPECT_EQ(ReadText(c.out), "");
    }
    EXPECT_FALSE(m_tdes.DecryptFile(c.key, c.in, c.out));
  }
  EXPECT_EQ(ReadText(Path("in")), "text");
}

// Truncating the output first would empty the input and then "succeed" on nothing.
TEST_F(CipherFilesTest, OutputThatIsTheInputIsRefusedAndTheInputKept) {
  const std::string plain = PatternBytes(3000);
  WriteText(Path("in"), plain);
  std::filesystem::create_symlink(Path("in"), Path("symlink"));
  std::filesystem::create_hard_link(Path("in"), Path("hardlink"));
  std::filesystem::create_directories(Path("sub"));
  for (const std::string& out : {Path("in"), Path("symlink"), Path("hardlink"), Path("sub/../in")}) {
    SCOPED_TRACE(out);
    EXPECT_FALSE(m_tdes.EncryptFile(m_key, Path("in"), out));
    EXPECT_FALSE(m_tdes.DecryptFile(m_key, Path("in"), out));
    EXPECT_EQ(ReadText(Path("in")), plain);
  }
}

// A FIFO, a device or a directory could keep the operation reading for ever (or fill the
// disk); they are refused at once, before the output is created.
TEST_F(CipherFilesTest, InputsThatAreNotRegularFilesAreRefused) {
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  std::filesystem::create_directories(Path("dir"));
  for (const std::string& in :
       {Path("fifo"), Path("dir"), std::string("/dev/zero"), std::string("/dev/urandom"), std::string("/dev/null")}) {
    SCOPED_TRACE(in);
    EXPECT_FALSE(m_tdes.EncryptFile(m_key, in, Path("out")));
    EXPECT_FALSE(m_tdes.DecryptFile(m_key, in, Path("out")));
    EXPECT_FALSE(Exists(Path("out")));
  }
}

// /proc/self/mem is a regular file whose first read fails (nothing is mapped at 0).
TEST_F(CipherFilesTest, ReadErrorGivesFalseAndKeepsTheOutput) {
  EXPECT_FALSE(m_tdes.EncryptFile(m_key, "/proc/self/mem", Path("out")));
  EXPECT_TRUE(Exists(Path("out")));
  EXPECT_EQ(ReadText(Path("out")), "");
  EXPECT_FALSE(m_tdes.DecryptFile(m_key, "/proc/self/mem", Path("out")));
}

TEST_F(CipherFilesTest, OutputsThatCannotBeWrittenGiveFalse) {
  WriteText(Path("in"), PatternBytes(200000));
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  std::filesystem::create_directories(Path("dir"));
  // /dev/full takes the open and fails every write; a FIFO without a reader is not waited for.
  for (const std::string& out : {std::string("/dev/full"), Path("dir"), Path("fifo")}) {
    SCOPED_TRACE(out);
    EXPECT_FALSE(m_tdes.EncryptFile(m_key, Path("in"), out));
  }
}

TEST_F(CipherFilesTest, DecryptionFailureKeepsThePiecesAlreadyWritten) {
  const std::string plain = PatternBytes(3000);
  WriteText(Path("in"), plain);
  ASSERT_TRUE(m_tdes.EncryptFile(m_key, Path("in"), Path("enc")));
  const std::string cipher = ReadText(Path("enc"));
  ASSERT_EQ(cipher.size(), 3008u);

  // Not a whole number of blocks: everything before the held-back block is written.
  WriteText(Path("cut"), cipher.substr(0, 3005));
  EXPECT_FALSE(m_tdes.DecryptFile(m_key, Path("cut"), Path("dec")));
  std::string written = ReadText(Path("dec"));
  EXPECT_GE(written.size(), 2048u);
  EXPECT_EQ(written, plain.substr(0, written.size()));

  // A damaged last block fails the padding check after the whole plaintext was written.
  std::string damaged = cipher;
  damaged.back() ^= 0x5a;
  WriteText(Path("damaged"), damaged);
  EXPECT_FALSE(m_tdes.DecryptFile(m_key, Path("damaged"), Path("dec")));
  EXPECT_EQ(ReadText(Path("dec")), plain);

  const std::string otherKey = KeyText(KeyBytes(24, 5));
  bool otherKeyOk = m_tdes.DecryptFile(otherKey, Path("enc"), Path("dec"));
  EXPECT_FALSE(otherKeyOk && ReadText(Path("dec")) == plain);
}

class CountingSink : public symm::ProgressSink {
 public:
  void PieceWritten() override { ++pieces; }
  int pieces = 0;
};

TEST_F(CipherFilesTest, ProgressIsToldOfEveryPiece) {
  const std::pair<std::size_t, int> cases[] = {{0, 0}, {1, 1}, {1024, 1}, {1025, 2}, {3000, 3}, {70000, 69}};
  for (auto [size, pieces] : cases) {
    SCOPED_TRACE(size);
    WriteText(Path("in"), PatternBytes(size));
    CountingSink sink;
    ASSERT_TRUE(m_tdes.EncryptFile(m_key, Path("in"), Path("enc"), &sink));
    EXPECT_EQ(sink.pieces, pieces);
  }
}

// Paths arrive as narrow (GBK) text and reach the file system as UTF-8.
TEST_F(CipherFilesTest, NarrowPathsNameTheUtf8Files) {
  const std::filesystem::path folder = m_home.Root() / std::filesystem::path(u8"密钥文件");
  std::filesystem::create_directories(folder);
  const std::string in = (folder / std::filesystem::path(u8"明文.txt")).string();
  WriteText(in, "plain text");
  const std::string narrowIn = platform::FsPathToNarrow(in);
  const std::string narrowOut = platform::FsPathToNarrow((folder / std::filesystem::path(u8"密文.bin")).string());
  ASSERT_NE(narrowIn, in);

  ASSERT_TRUE(m_tdes.EncryptFile(m_key, narrowIn, narrowOut));
  EXPECT_EQ(ReadText((folder / std::filesystem::path(u8"密文.bin")).string()).size(), 16u);
  ASSERT_TRUE(m_tdes.DecryptFile(m_key, narrowOut, narrowIn + "2"));
  EXPECT_EQ(ReadText(in + "2"), "plain text");
}

}  // namespace
}  // namespace quor::test
