#include "platform/config/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/config/narrow_text.h"
#include "support/temp_home.h"

namespace quor::platform {
namespace {

// Empty text is a valid file. The default log folder is derived from the data folder, and the
// envelope key is left unset, which differs from being set to an empty text.
TEST(Settings, EmptyFileGivesDefaults) {
  SettingsResult r = ParseSettings("", "/x/quorapp.toml");
  ASSERT_TRUE(r.settings) << r.error;
  EXPECT_EQ(r.settings->CodePage, "GBK");
  EXPECT_EQ(r.settings->LogFolder, r.settings->DataFolder / "qor_log");
  EXPECT_FALSE(r.settings->EnvelopeKey);
}

TEST(Settings, ReadsKnownKeys) {
  SettingsResult r = ParseSettings(
      "CodePage = \"UTF-8\"\nLogFolder = \"/tmp/logs\"\nTimeStampServiceUrl = \"http://127.0.0.1:8080/ts\"\n"
      "EnvelopeKey = \"s3cret\"\n",
      "q.toml");
  ASSERT_TRUE(r.settings) << r.error;
  EXPECT_EQ(r.settings->CodePage, "UTF-8");
  EXPECT_EQ(r.settings->LogFolder, "/tmp/logs");
  EXPECT_EQ(r.settings->TimeStampServiceUrl, "http://127.0.0.1:8080/ts");
  // ASSERT, because the next line dereferences the optional key. Its text is reached only through
  // Reveal().
  ASSERT_TRUE(r.settings->EnvelopeKey);
  EXPECT_EQ(r.settings->EnvelopeKey->Reveal(), "s3cret");
}

TEST(Settings, ReadsTheAgentsSettings) {
  SettingsResult defaults = ParseSettings("", "q.toml");
  ASSERT_TRUE(defaults.settings);
  EXPECT_EQ(defaults.settings->AgentPort, 28199);
  EXPECT_TRUE(defaults.settings->AllowedOrigins.empty());
  EXPECT_EQ(defaults.settings->PinEntryProgram, "pinentry");
  SettingsResult r = ParseSettings(
      "AgentPort = 40001\nAllowedOrigins = [\"https://portal.example.com\", \"http://127.0.0.1:8080\"]\n"
      "PinEntryProgram = \"/usr/bin/pinentry-gnome3\"\n",
      "q.toml");
  ASSERT_TRUE(r.settings) << r.error;
  EXPECT_EQ(r.settings->AgentPort, 40001);
  EXPECT_EQ(r.settings->AllowedOrigins,
            (std::vector<std::string>{"https://portal.example.com", "http://127.0.0.1:8080"}));
  EXPECT_EQ(r.settings->PinEntryProgram, "/usr/bin/pinentry-gnome3");
  for (const char* bad :
       {"AgentPort = 0", "AgentPort = 65536", "AgentPort = \"80\"", "AgentPort = 1.5", "AgentPort = 281e99",
        "AllowedOrigins = \"https://a.example\"", "AllowedOrigins = [1]", "PinEntryProgram = \"\""}) {
    // Adds the text being tried to any failure below; without it, all rounds of the loop would
    // report the same source lines.
    SCOPED_TRACE(bad);
    SettingsResult refused = ParseSettings(bad, "q.toml");
    EXPECT_FALSE(refused.settings);
    EXPECT_NE(refused.error.find("q.toml:1: "), std::string::npos) << refused.error;
  }
}

// With no settings the modules known to p11-kit are used and the list of extra modules is empty;
// the two settings are independent of each other.
TEST(Settings, ReadsTheTokenModules) {
  SettingsResult defaults = ParseSettings("", "q.toml");
  ASSERT_TRUE(defaults.settings);
  EXPECT_TRUE(defaults.settings->UseP11KitModules);
  EXPECT_TRUE(defaults.settings->Pkcs11Modules.empty());
  SettingsResult r =
      ParseSettings("UseP11KitModules = false\nPkcs11Modules = [\"/usr/lib/a.so\", \"/opt/vendor/b.so\"]\n", "q.toml");
  ASSERT_TRUE(r.settings) << r.error;
  EXPECT_FALSE(r.settings->UseP11KitModules);
  // The modules are expected in the order the file lists them.
  EXPECT_EQ(r.settings->Pkcs11Modules, (std::vector<std::string>{"/usr/lib/a.so", "/opt/vendor/b.so"}));
  // A relative name would be looked up wherever the library loader looks, the current folder
  // among the places.
  for (const char* bad : {"UseP11KitModules = \"no\"", "Pkcs11Modules = \"/usr/lib/a.so\"", "Pkcs11Modules = [1]",
                          "Pkcs11Modules = [\"libsofthsm2.so\"]", "Pkcs11Modules = [\"\"]"}) {
    SCOPED_TRACE(bad);
    SettingsResult refused = ParseSettings(bad, "q.toml");
    EXPECT_FALSE(refused.settings);
    EXPECT_NE(refused.error.find("q.toml:1: "), std::string::npos) << refused.error;
  }
}

TEST(Settings, MalformedFilesNameFileAndLine) {
  struct Case {
    const char* text;
    const char* expected;  // part of the error
  } cases[] = {
      {"CodePage = \"GBK\"\nthis is not toml\n", "q.toml:2"},
      {"\n\nCodePag = \"GBK\"\n", "q.toml:3: unknown setting \"CodePag\""},
      {"CodePage = 936\n", "q.toml:1: setting \"CodePage\" must be a string"},
      {"CodePage = \"KLINGON\"\n", "q.toml:1: CodePage \"KLINGON\""},
      {"\nLogFolder = \"\"\n", "q.toml:2: LogFolder is empty"},
  };
  for (const Case& c : cases) {
    SettingsResult r = ParseSettings(c.text, "q.toml");
    EXPECT_FALSE(r.settings) << c.text;
    EXPECT_NE(r.error.find(c.expected), std::string::npos) << r.error;
  }
}

// The four texts fail in different ways: a key given twice, an invalid escape, a value without
// quotes and a string that is not closed. In each the offending line holds the secret, so a
// message quoting that line would reveal it.
TEST(Settings, ErrorsNeverShowTheEnvelopeKey) {
  for (const char* text :
       {"EnvelopeKey = \"TOPSECRETVALUE\"\nEnvelopeKey = \"TOPSECRETVALUE\"\n", "EnvelopeKey = \"TOPSECRET\\qVALUE\"\n",
        "  EnvelopeKey = TOPSECRETVALUE\n", "EnvelopeKey = \"TOPSECRETVALUE\n"}) {
    SettingsResult r = ParseSettings(text, "q.toml");
    EXPECT_FALSE(r.settings);
    // The message must still name the file, so leaving the error empty is no way to pass.
    EXPECT_NE(r.error.find("q.toml:"), std::string::npos) << r.error;
    // Searching for pieces also catches a message that quotes only part of the line.
    for (const char* piece : {"TOP", "SECRET", "VALUE", "\\q"})
      EXPECT_EQ(r.error.find(piece), std::string::npos) << r.error;
  }
}

// The narrow code page must read ASCII as ASCII, or every text would come back garbled
// while calls report success.
struct CodePageCase {
  // Used as the ending of the generated test's name, where gtest takes no hyphens or slashes;
  // hence UTF8 for the code page UTF-8.
  const char* name;
  const char* codePage;
  const char* problem;  // part of the error; null when the code page is taken
};

// Found by gtest when it prints the parameter; without it, a failure would show the struct as raw
// bytes.
void PrintTo(const CodePageCase& c, std::ostream* os) { *os << c.name << " \"" << c.codePage << "\""; }

class CodePageSetting : public ::testing::TestWithParam<CodePageCase> {};

// Where problem is null the name must be accepted and kept as it was spelled. Otherwise the whole
// start of the message is compared: for SJIS that is q.toml:1: CodePage "SJIS" is not
// ASCII-compatible.
TEST_P(CodePageSetting, TakesOnlyAsciiCompatibleCodePages) {
  const CodePageCase& c = GetParam();
  SettingsResult r = ParseSettings(std::string("CodePage = \"") + c.codePage + "\"\n", "q.toml");
  if (!c.problem) {
    ASSERT_TRUE(r.settings) << r.error;
    EXPECT_EQ(r.settings->CodePage, c.codePage);
    return;
  }
  EXPECT_FALSE(r.settings);
  EXPECT_NE(r.error.find(std::string("q.toml:1: CodePage \"") + c.codePage + "\" " + c.problem), std::string::npos)
      << r.error;
}

constexpr const char* kNotAscii = "is not ASCII-compatible";

// The refused encodings break ASCII in different ways: UTF-16 and UTF-32 spend two or four bytes
// on a letter, EBCDIC gives letters other byte values, and UTF-7 treats a plus sign as the start
// of an encoded run. The last rows are refused for the name itself; iconv reads what follows the
// two slashes as options that change how characters are converted.
const CodePageCase kCodePages[] = {
    {"GBK", "GBK", nullptr},
    {"GB18030", "GB18030", nullptr},
    {"UTF8", "UTF-8", nullptr},
    {"Latin1", "ISO-8859-1", nullptr},
    {"CP1252", "CP1252", nullptr},
    {"BIG5", "BIG5", nullptr},
    // Microsoft's Shift-JIS keeps ASCII; glibc's SHIFT_JIS reads 0x5C as a yen sign and
    // 0x7E as an overline, so a backslash or tilde would not survive.
    {"CP932", "CP932", nullptr},
    {"SHIFT_JIS", "SHIFT_JIS", kNotAscii},
    {"SJIS", "SJIS", kNotAscii},
    {"UTF16", "UTF-16", kNotAscii},
    {"UTF16LE", "UTF-16LE", kNotAscii},
    {"UTF32", "UTF-32", kNotAscii},
    {"UCS2", "UCS-2", kNotAscii},
    {"UCS4", "UCS-4", kNotAscii},
    {"UTF7", "UTF-7", kNotAscii},
    {"EBCDIC", "EBCDIC-US", kNotAscii},
    // Stateful: ESC switches character sets.
    {"ISO2022JP", "ISO-2022-JP", kNotAscii},
    {"ISO2022KR", "ISO-2022-KR", kNotAscii},
    {"Empty", "", "is empty"},
    {"IconvOptions", "GBK//TRANSLIT", "carries iconv options"},
    {"Unknown", "KLINGON", "is not a code page iconv knows"},
};

INSTANTIATE_TEST_SUITE_P(Settings, CodePageSetting, ::testing::ValuesIn(kCodePages),
                         [](const auto& info) { return std::string(info.param.name); });

// The file the settings come from: only a missing file means the defaults; anything else
// that is not a small regular file stops the process with a message naming it, and never
// blocks or reads without end.
class SettingsFile : public ::testing::Test {
 protected:
  // The variable belongs to the whole process, and the last argument makes setenv replace a value
  // already there.
  SettingsResult ReadFrom(const std::filesystem::path& path) {
    setenv("QUORAPP_CONFIG", path.c_str(), 1);
    return ReadSettings();
  }
  static void ExpectRefused(const SettingsResult& r, const std::filesystem::path& path, const std::string& problem) {
    EXPECT_FALSE(r.settings);
    // Searching backwards from position 0 can match only at the very start, so this compares the
    // beginning of the message: the path, then the problem.
    EXPECT_EQ(r.error.rfind(path.string() + ": the settings file " + problem, 0), 0u) << r.error;
  }
  test::TempHome m_home;
};

TEST_F(SettingsFile, MissingFileMeansDefaults) {
  SettingsResult r = ReadFrom(m_home.Root() / "absent.toml");
  ASSERT_TRUE(r.settings) << r.error;
  // An empty ConfigFile tells callers that no file was read; the defaults alone would not show it.
  EXPECT_TRUE(r.settings->ConfigFile.empty());
  EXPECT_EQ(r.settings->SecretSharingScheme, "compatible");
}

TEST_F(SettingsFile, RegularFileIsRead) {
  // The stream is a temporary, closed at the end of this statement, so the text is in the file
  // before ReadFrom opens it.
  std::ofstream(m_home.ConfigFile()) << "SecretSharingScheme = \"modular\"\n";
  SettingsResult r = ReadFrom(m_home.ConfigFile());
  ASSERT_TRUE(r.settings) << r.error;
  EXPECT_EQ(r.settings->ConfigFile, m_home.ConfigFile());
  EXPECT_EQ(r.settings->SecretSharingScheme, "modular");
}

// The path exists, so falling back to the defaults here would hide a mistake in the configuration.
TEST_F(SettingsFile, DirectoryIsNoMissingFile) {
  std::filesystem::path folder = m_home.Root() / "folder.toml";
  std::filesystem::create_directory(folder);
  ExpectRefused(ReadFrom(folder), folder, "is not a regular file");
}

// A plain open of a FIFO for reading waits until someone opens it for writing. Nobody does here,
// so a blocking open would hang the test instead of failing it.
TEST_F(SettingsFile, FifoDoesNotBlock) {
  std::filesystem::path fifo = m_home.Root() / "fifo.toml";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ExpectRefused(ReadFrom(fifo), fifo, "is not a regular file");
}

// Both devices deliver data without ever reaching an end, so the refusal has to come from the file
// type and not from a read.
TEST_F(SettingsFile, EndlessDevicesAreNotRead) {
  for (const char* device : {"/dev/zero", "/dev/urandom"})
    ExpectRefused(ReadFrom(device), device, "is not a regular file");
}

TEST_F(SettingsFile, OversizedFileIsRefused) {
  // 65536 number signs and a line feed make 65537 bytes, one over the limit. The text is a TOML
  // comment and would parse, so the size is the only reason to refuse it.
  std::ofstream(m_home.ConfigFile()) << std::string(64 * 1024, '#') << "\n";
  ExpectRefused(ReadFrom(m_home.ConfigFile()), m_home.ConfigFile(), "is larger than 65536 bytes");
}

// The settings in use may be replaced while another thread still works from those it took.
class SettingsSnapshot : public ::testing::Test {
 protected:
  // The tests below rely on these values being current when they start.
  test::TempHome m_home{
      "CodePage = \"UTF-8\"\nTimeStampServiceUrl = \"http://timestamp.example.org/tsa\"\nEnvelopeKey = \"first\"\n"};
};

TEST_F(SettingsSnapshot, StaysWholeAfterItIsReplaced) {
  const std::shared_ptr<const Settings> taken = CurrentSettings();
  // A reference into the snapshot, as callers take them; the text is too long to sit inside
  // the string, so a replaced original would leave it pointing at freed memory.
  const std::string& url = taken->TimeStampServiceUrl;
  // The snapshot is const and shared, so a change is made on a copy, which then replaces the
  // current settings as a whole.
  Settings next = *taken;
  next.TimeStampServiceUrl = "http://elsewhere.example.org/tsa";
  next.EnvelopeKey = SecretString("second");
  OverrideSettings(next);
  // The second replacement, this time from a file. taken is now two versions behind, and only its
  // shared pointer keeps the old settings alive.
  m_home.WriteSettings("CodePage = \"BIG5\"\n");

  EXPECT_EQ(url, "http://timestamp.example.org/tsa");
  EXPECT_EQ(taken->CodePage, "UTF-8");
  ASSERT_TRUE(taken->EnvelopeKey);
  EXPECT_EQ(taken->EnvelopeKey->Reveal(), "first");
  // The new file sets only CodePage, so the address and the key fall back to their defaults:
  // settings are built anew from the file, not merged with the override before it.
  const auto now = CurrentSettings();
  EXPECT_EQ(now->CodePage, "BIG5");
  EXPECT_TRUE(now->TimeStampServiceUrl.empty());
  EXPECT_FALSE(now->EnvelopeKey);
}

// A worker pins the settings it started with: on its thread a reload changes nothing until
// the pin goes, while every other thread reads the new settings at once.
TEST_F(SettingsSnapshot, APinnedThreadKeepsItsSettingsThroughAReload) {
  {
    SettingsPin pin(CurrentSettings());
    m_home.WriteSettings("CodePage = \"BIG5\"\n");
    EXPECT_EQ(CurrentSettings()->CodePage, "UTF-8");
    EXPECT_EQ(WideToNarrow(u"\u00e9"), "\xc3\xa9");  // conversions follow the pinned code page
    std::string elsewhere;
    // The new thread has no pin of its own and sees the reload. Joining at once makes elsewhere
    // readable on this thread.
    std::thread([&] { elsewhere = CurrentSettings()->CodePage; }).join();
    EXPECT_EQ(elsewhere, "BIG5");
    {
      Settings inner = *CurrentSettings();
      inner.CodePage = "GBK";
      // Pins can be nested; the inner one takes a changed copy of the pinned settings, not of the
      // reloaded ones.
      SettingsPin nested(std::make_shared<const Settings>(inner));
      EXPECT_EQ(CurrentSettings()->CodePage, "GBK");
    }
    // Ending the inner pin brings back the outer one. BIG5 here would mean that the thread had
    // lost its pin altogether.
    EXPECT_EQ(CurrentSettings()->CodePage, "UTF-8");
  }
  EXPECT_EQ(CurrentSettings()->CodePage, "BIG5");
}

// One thread replaces the settings over and over, each time with values that all name the
// same round; the others never see a mixture, never see a round go back, and convert text
// in whichever code page is current. Under ThreadSanitizer this also shows any unguarded use.
TEST_F(SettingsSnapshot, ReadersSeeWholeSettingsWhileAnotherThreadReplacesThem) {
  constexpr int kRounds = 2000;
  constexpr int kReaders = 3;
  // The same two characters in each of the code pages the rounds switch between.
  const std::string gbk = "\xD6\xD0\xCE\xC4", utf8 = "\xE4\xB8\xAD\xE6\x96\x87";
  const Settings base = *CurrentSettings();
  // Every field follows from the round number, so a reader can rebuild the full set from one
  // field. Round 3 gives the namespace 3, an address ending in round/3, the folder
  // /nonexistent/round/3 and UTF-8, as 3 is odd.
  auto roundSettings = [&base](int round) {
    Settings s = base;
    s.TimeStampServiceNamespace = std::to_string(round);
    s.TimeStampServiceUrl = "http://timestamp.example.org/round/" + s.TimeStampServiceNamespace;
    s.LogFolder = std::filesystem::path("/nonexistent/round") / s.TimeStampServiceNamespace;
    s.CodePage = round % 2 == 0 ? "GBK" : "UTF-8";
    return s;
  };
  // Round 0 is in place before a reader starts, because std::stoi throws on text without a number,
  // and an exception leaving a thread ends the process.
  OverrideSettings(roundSettings(0));

  std::atomic<bool> done = false;
  // One slot for each reader, sized beforehand, so no two threads write the same element and no
  // lock is needed.
  std::vector<int> failures(kReaders);
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r)
    readers.emplace_back([&, r] {
      int last = 0;
      // The body runs before the flag is tested, so a reader checks at least once even if the
      // writer has already finished.
      do {
        const auto s = CurrentSettings();
        const int seen = std::stoi(s->TimeStampServiceNamespace);
        const Settings expected = roundSettings(seen);
        const bool whole = s->TimeStampServiceUrl == expected.TimeStampServiceUrl &&
                           s->LogFolder == expected.LogFolder && s->CodePage == expected.CodePage;
        // The conversion takes the current settings itself and may meet a later round than s, so
        // the bytes of either code page are accepted.
        const std::string narrow = WideToNarrow(u"中文");
        if (!whole || seen < last || (narrow != gbk && narrow != utf8)) ++failures[r];
        last = seen;
      } while (!done.load());
    });
  for (int round = 1; round <= kRounds; ++round) OverrideSettings(roundSettings(round));
  // Set only after the last round, so the readers keep checking during all of the replacements.
  // The joins that follow make failures readable here.
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(failures, std::vector<int>(kReaders, 0));
}

}  // namespace
// The timeout is refused at 0 and at 3601. Unlike PinEntryProgram, whose default is a bare name,
// the certificate viewer must be given as an absolute path, and so must the CA file.
TEST(Settings, ReadsTheTimeStampServiceAndViewer) {
  SettingsResult defaults = ParseSettings("", "q.toml");
  ASSERT_TRUE(defaults.settings);
  EXPECT_EQ(defaults.settings->TimeStampServiceTimeout, 30u);
  // Empty stands for not set in these path settings.
  EXPECT_TRUE(defaults.settings->TimeStampServiceCAFile.empty());
  EXPECT_TRUE(defaults.settings->TimeStampServiceTSACertFile.empty());
  EXPECT_TRUE(defaults.settings->CertViewerProgram.empty());
  // The request for the SHA-1 digest of the empty message.
  EXPECT_EQ(defaults.settings->TimeProbeRequest, "MCkCAQEwITAJBgUrDgMCGgUABBTaOaPuXmtLDTJVv++VYBiQr9gHCQEB/w==");
  SettingsResult r = ParseSettings(
      "TimeStampServiceTimeout = 5\nTimeStampServiceCAFile = \"/etc/tsa/ca.pem\"\n"
      "TimeStampServiceTSACertFile = \"/etc/tsa/tsa.der\"\nCertViewerProgram = \"/usr/bin/gcr-viewer\"\n",
      "q.toml");
  ASSERT_TRUE(r.settings) << r.error;
  EXPECT_EQ(r.settings->TimeStampServiceTimeout, 5u);
  EXPECT_EQ(r.settings->TimeStampServiceCAFile, "/etc/tsa/ca.pem");
  EXPECT_EQ(r.settings->TimeStampServiceTSACertFile, "/etc/tsa/tsa.der");
  EXPECT_EQ(r.settings->CertViewerProgram, "/usr/bin/gcr-viewer");
  for (const char* bad : {"TimeStampServiceTimeout = 0", "TimeStampServiceTimeout = 3601",
                          "TimeStampServiceTimeout = \"30\"", "TimeStampServiceTimeout = 1e300",
                          "TimeStampServiceCAFile = \"ca.pem\"", "CertViewerProgram = \"gcr-viewer\""}) {
    SCOPED_TRACE(bad);
    SettingsResult refused = ParseSettings(bad, "q.toml");
    EXPECT_FALSE(refused.settings);
    EXPECT_NE(refused.error.find("q.toml:1: "), std::string::npos) << refused.error;
  }
}

}  // namespace quor::platform

namespace quor::platform {

TEST(Settings, ReadsThePageFolderAndChooserByAbsolutePath) {
  SettingsResult r =
      ParseSettings("PageFileFolder = \"/srv/pages\"\nFileChooserProgram = \"/usr/bin/yad\"\n", "q.toml");
  ASSERT_TRUE(r.settings) << r.error;
  EXPECT_EQ(r.settings->PageFileFolder, "/srv/pages");
  EXPECT_EQ(r.settings->FileChooserProgram, "/usr/bin/yad");
  // A relative folder would move with whatever folder the agent runs in.
  for (const char* bad : {"PageFileFolder = \"pages\"", "FileChooserProgram = \"zenity\"", "PageFileFolder = 1"}) {
    SCOPED_TRACE(bad);
    SettingsResult refused = ParseSettings(bad, "q.toml");
    EXPECT_FALSE(refused.settings);
    EXPECT_NE(refused.error.find("q.toml:1: "), std::string::npos) << refused.error;
  }
}

}  // namespace quor::platform
