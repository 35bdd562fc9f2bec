#include "platform/config/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/config/narrow_text.h"
#include "support/temp_home.h"

namespace quor::platform {
namespace {

// Every setting of the file: what it is when the file leaves it out, and what one line of
// the file makes it, each shown as text.
struct SettingCase {
  const char* name;
  std::string (*show)(const Settings&);
  const char* byDefault;
  const char* line;
  const char* read;
};

std::string Joined(const std::vector<std::string>& texts) {
  std::string joined;
  for (const std::string& t : texts) joined += (joined.empty() ? "" : " ") + t;
  return joined;
}

const SettingCase kSettingCases[] = {
    {"CodePage", [](const Settings& s) { return s.CodePage; }, "GBK", "CodePage = \"UTF-8\"", "UTF-8"},
    {"LogFolder",
     [](const Settings& s) {
       return s.LogFolder == s.DataFolder / "qor_log" ? std::string("$QUORAPP_HOME/qor_log") : s.LogFolder.string();
     },
     "$QUORAPP_HOME/qor_log", "LogFolder = \"/tmp/logs\"", "/tmp/logs"},
    {"TimeStampServiceUrl", [](const Settings& s) { return s.TimeStampServiceUrl; }, "",
     "TimeStampServiceUrl = \"http://127.0.0.1:8080/ts\"", "http://127.0.0.1:8080/ts"},
    {"TimeStampServiceNamespace", [](const Settings& s) { return s.TimeStampServiceNamespace; }, "",
     "TimeStampServiceNamespace = \"http://ts.example.org/\"", "http://ts.example.org/"},
    {"TimeStampServiceTimeout", [](const Settings& s) { return std::to_string(s.TimeStampServiceTimeout); }, "30",
     "TimeStampServiceTimeout = 5", "5"},
    {"TimeStampServiceCAFile", [](const Settings& s) { return s.TimeStampServiceCAFile; }, "",
     "TimeStampServiceCAFile = \"/etc/tsa/ca.pem\"", "/etc/tsa/ca.pem"},
    {"TimeStampServiceTSACertFile", [](const Settings& s) { return s.TimeStampServiceTSACertFile; }, "",
     "TimeStampServiceTSACertFile = \"/etc/tsa/tsa.der\"", "/etc/tsa/tsa.der"},
    // By default the request for the SHA-1 digest of the empty message.
    {"TimeProbeRequest", [](const Settings& s) { return s.TimeProbeRequest; },
     "MCkCAQEwITAJBgUrDgMCGgUABBTaOaPuXmtLDTJVv++VYBiQr9gHCQEB/w==", "TimeProbeRequest = \"MAoCAQEwBQYDKwMa\"",
     "MAoCAQEwBQYDKwMa"},
    {"EnvelopeKey", [](const Settings& s) { return s.EnvelopeKey ? s.EnvelopeKey->Reveal() : "(none)"; }, "(none)",
     "EnvelopeKey = \"s3cret\"", "s3cret"},
    {"SecretSharingScheme", [](const Settings& s) { return s.SecretSharingScheme; }, "compatible",
     "SecretSharingScheme = \"modular\"", "modular"},
    {"AgentPort", [](const Settings& s) { return std::to_string(s.AgentPort); }, "28199", "AgentPort = 40001", "40001"},
    {"AgentIdleExit", [](const Settings& s) { return std::to_string(s.AgentIdleExit); }, "600", "AgentIdleExit = 0",
     "0"},
    {"AllowedOrigins", [](const Settings& s) { return Joined(s.AllowedOrigins); }, "",
     "AllowedOrigins = [\"https://portal.example.com\", \"http://127.0.0.1:8080\"]",
     "https://portal.example.com http://127.0.0.1:8080"},
    {"PinEntryProgram", [](const Settings& s) { return s.PinEntryProgram; }, "pinentry",
     "PinEntryProgram = \"/usr/bin/pinentry-gnome3\"", "/usr/bin/pinentry-gnome3"},
    {"ConfirmKeyUse", [](const Settings& s) { return s.ConfirmKeyUse; }, "never", "ConfirmKeyUse = \"software\"",
     "software"},
    {"UseP11KitModules", [](const Settings& s) { return std::string(s.UseP11KitModules ? "true" : "false"); }, "true",
     "UseP11KitModules = false", "false"},
    {"Pkcs11Modules", [](const Settings& s) { return Joined(s.Pkcs11Modules); }, "",
     "Pkcs11Modules = [\"/usr/lib/a.so\", \"/opt/vendor/b.so\"]", "/usr/lib/a.so /opt/vendor/b.so"},
    {"CertViewerProgram", [](const Settings& s) { return s.CertViewerProgram; }, "",
     "CertViewerProgram = \"/usr/bin/gcr-viewer\"", "/usr/bin/gcr-viewer"},
    {"PageFileFolder", [](const Settings& s) { return s.PageFileFolder; }, "", "PageFileFolder = \"/srv/pages\"",
     "/srv/pages"},
    {"FileChooserProgram", [](const Settings& s) { return s.FileChooserProgram; }, "",
     "FileChooserProgram = \"/usr/bin/yad\"", "/usr/bin/yad"},
};

TEST(Settings, AnEmptyFileGivesEveryDefault) {
  SettingsResult r = ParseSettings("", "/x/quorapp.toml");
  ASSERT_TRUE(r.settings) << r.error;
  for (const SettingCase& c : kSettingCases) EXPECT_EQ(c.show(*r.settings), c.byDefault) << c.name;
}

// What a program builds for itself starts from the same defaults, but for the log, whose
// folder only a read of the file places in the data folder.
TEST(Settings, BuiltSettingsStartFromTheDefaults) {
  const Settings built;
  for (const SettingCase& c : kSettingCases) {
    if (std::string(c.name) == "LogFolder") continue;
    EXPECT_EQ(c.show(built), c.byDefault) << c.name;
  }
  EXPECT_TRUE(built.LogFolder.empty());
}

// One setting's line changes that setting and leaves every other at its default.
TEST(Settings, EachLineSetsItsOwnSettingAlone) {
  for (const SettingCase& c : kSettingCases) {
    SCOPED_TRACE(c.line);
    SettingsResult r = ParseSettings(std::string(c.line) + "\n", "q.toml");
    ASSERT_TRUE(r.settings) << r.error;
    for (const SettingCase& other : kSettingCases)
      EXPECT_EQ(other.show(*r.settings), &other == &c ? c.read : other.byDefault) << other.name;
  }
}

TEST(Settings, OneFileSetsThemAll) {
  std::string text;
  for (const SettingCase& c : kSettingCases) text += std::string(c.line) + "\n";
  SettingsResult r = ParseSettings(text, "q.toml");
  ASSERT_TRUE(r.settings) << r.error;
  for (const SettingCase& c : kSettingCases) EXPECT_EQ(c.show(*r.settings), c.read) << c.name;
}

TEST(Settings, EverySettingHasItsRowHere) {
  std::vector<std::string_view> names;
  for (const SettingCase& c : kSettingCases) names.emplace_back(c.name);
  EXPECT_EQ(names, SettingNames());
}

// The README's table of settings: each row's names (its first column's `code` words) and
// its default column.
std::vector<std::pair<std::string, std::string>> ReadmeSettings() {
  std::ifstream readme(QUORAPP_README);
  std::vector<std::pair<std::string, std::string>> rows;
  bool inTable = false;
  for (std::string line; std::getline(readme, line);) {
    if (line == "| key | default | meaning |") {
      inTable = true;
      continue;
    }
    if (!inTable || line.rfind("|---", 0) == 0) continue;
    if (line.empty() || line[0] != '|') break;
    const std::size_t keyEnd = line.find('|', 1);
    const std::size_t defaultEnd = line.find('|', keyEnd + 1);
    const std::string keys = line.substr(1, keyEnd - 1);
    const std::string byDefault = line.substr(keyEnd + 2, defaultEnd - keyEnd - 3);
    for (std::size_t open = keys.find('`'); open != std::string::npos; open = keys.find('`', open + 1)) {
      const std::size_t close = keys.find('`', open + 1);
      rows.emplace_back(keys.substr(open + 1, close - open - 1), byDefault);
      open = close;
    }
  }
  return rows;
}

// The README lists every setting the file may hold, in the same order, and where it gives a
// default as one `value` it is the one an empty file gives.
TEST(Settings, TheReadmeTableListsEverySetting) {
  const auto rows = ReadmeSettings();
  std::vector<std::string_view> names;
  for (const auto& row : rows) names.emplace_back(row.first);
  EXPECT_EQ(names, SettingNames());
  for (const SettingCase& c : kSettingCases) {
    auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.first == c.name; });
    if (row == rows.end() || !*c.byDefault) continue;
    const std::string& shown = row->second;
    const bool oneValue =
        shown.size() > 2 && shown.front() == '`' && shown.back() == '`' && shown.find('`', 1) == shown.size() - 1;
    if (!oneValue) continue;
    EXPECT_EQ(shown.substr(1, shown.size() - 2), c.byDefault) << c.name;
  }
}

// A value the file may not give: the whole error, naming the file and the line.
struct RefusedCase {
  const char* name;
  const char* text;
  const char* error;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.text; }

class RefusedSetting : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedSetting, IsAnErrorNamingFileAndLine) {
  SettingsResult r = ParseSettings(GetParam().text, "q.toml");
  EXPECT_FALSE(r.settings);
  EXPECT_EQ(r.error, GetParam().error);
}

constexpr const char* kPortRange = "q.toml:1: AgentPort must be a whole number from 1 to 65535";
constexpr const char* kIdleExitRange = "q.toml:1: AgentIdleExit must be a whole number of seconds from 0 to 86400";
constexpr const char* kTimeoutRange =
    "q.toml:1: TimeStampServiceTimeout must be a whole number of seconds from 1 to 3600";

const RefusedCase kRefused[] = {
    {"UnknownKey", "\n\nCodePag = \"GBK\"\n",
     "q.toml:3: unknown setting \"CodePag\" (known: CodePage, LogFolder, TimeStampServiceUrl, "
     "TimeStampServiceNamespace, TimeStampServiceTimeout, TimeStampServiceCAFile, TimeStampServiceTSACertFile, "
     "TimeProbeRequest, EnvelopeKey, SecretSharingScheme, AgentPort, AgentIdleExit, AllowedOrigins, "
     "PinEntryProgram, ConfirmKeyUse, UseP11KitModules, Pkcs11Modules, CertViewerProgram, PageFileFolder, "
     "FileChooserProgram)"},
    {"CodePageNumber", "CodePage = 936\n", "q.toml:1: setting \"CodePage\" must be a string"},
    {"CodePageUnknown", "CodePage = \"KLINGON\"\n",
     "q.toml:1: CodePage \"KLINGON\" is not a code page iconv knows (see iconv -l)"},
    {"LogFolderEmpty", "\nLogFolder = \"\"\n",
     "q.toml:2: LogFolder is empty: name a folder, or leave the setting out for the default"},
    {"UrlNumber", "TimeStampServiceUrl = 1", "q.toml:1: setting \"TimeStampServiceUrl\" must be a string"},
    {"TimeoutZero", "TimeStampServiceTimeout = 0", kTimeoutRange},
    {"TimeoutTooLong", "TimeStampServiceTimeout = 3601", kTimeoutRange},
    {"TimeoutText", "TimeStampServiceTimeout = \"30\"", kTimeoutRange},
    {"TimeoutHugeFloat", "TimeStampServiceTimeout = 1e300", kTimeoutRange},
    {"CAFileRelative", "TimeStampServiceCAFile = \"ca.pem\"",
     "q.toml:1: TimeStampServiceCAFile must be an absolute path, not \"ca.pem\""},
    {"TSACertFileRelative", "TimeStampServiceTSACertFile = \"tsa.der\"",
     "q.toml:1: TimeStampServiceTSACertFile must be an absolute path, not \"tsa.der\""},
    {"EnvelopeKeyNumber", "EnvelopeKey = 5", "q.toml:1: setting \"EnvelopeKey\" must be a string"},
    {"SchemeUnknown", "SecretSharingScheme = \"shamir\"",
     "q.toml:1: SecretSharingScheme \"shamir\" must be \"compatible\" or \"modular\""},
    {"PortZero", "AgentPort = 0", kPortRange},
    {"PortTooLarge", "AgentPort = 65536", kPortRange},
    {"PortText", "AgentPort = \"80\"", kPortRange},
    {"PortFraction", "AgentPort = 1.5", kPortRange},
    {"PortHugeFloat", "AgentPort = 281e99", kPortRange},
    {"IdleExitNegative", "AgentIdleExit = -1", kIdleExitRange},
    {"IdleExitOverADay", "AgentIdleExit = 86401", kIdleExitRange},
    {"OriginsText", "AllowedOrigins = \"https://a.example\"", "q.toml:1: AllowedOrigins must be a list of texts"},
    {"OriginsNumber", "AllowedOrigins = [1]", "q.toml:1: AllowedOrigins must hold only texts"},
    {"KeyUseConfirmationUnknown", "ConfirmKeyUse = \"sometimes\"",
     "q.toml:1: ConfirmKeyUse \"sometimes\" must be \"never\", \"software\" or \"always\""},
    {"PinEntryEmpty", "PinEntryProgram = \"\"",
     "q.toml:1: PinEntryProgram is empty: name a program, or leave the setting out for the default"},
    {"P11KitText", "UseP11KitModules = \"no\"", "q.toml:1: UseP11KitModules must be true or false"},
    {"ModulesText", "Pkcs11Modules = \"/usr/lib/a.so\"", "q.toml:1: Pkcs11Modules must be a list of texts"},
    {"ModulesNumber", "Pkcs11Modules = [1]", "q.toml:1: Pkcs11Modules must hold only texts"},
    // A relative name would be looked up wherever the library loader looks, the current
    // folder among the places.
    {"ModuleRelative", "Pkcs11Modules = [\"libsofthsm2.so\"]",
     "q.toml:1: Pkcs11Modules must name module files by absolute path, not \"libsofthsm2.so\""},
    {"ModuleEmpty", "Pkcs11Modules = [\"\"]",
     "q.toml:1: Pkcs11Modules must name module files by absolute path, not \"\""},
    // A text of the wrong kind is placed on its own line; a wrong module file on the list's.
    {"ModulesNumberOnItsLine", "Pkcs11Modules = [\n  \"/usr/lib/a.so\",\n  2,\n]\n",
     "q.toml:3: Pkcs11Modules must hold only texts"},
    {"ModuleRelativeOnTheListsLine", "Pkcs11Modules = [\n  \"/usr/lib/a.so\",\n  \"b.so\",\n]\n",
     "q.toml:1: Pkcs11Modules must name module files by absolute path, not \"b.so\""},
    {"ViewerRelative", "CertViewerProgram = \"gcr-viewer\"",
     "q.toml:1: CertViewerProgram must be an absolute path, not \"gcr-viewer\""},
    // A relative folder would move with whatever folder the agent runs in.
    {"PageFolderRelative", "PageFileFolder = \"pages\"",
     "q.toml:1: PageFileFolder must be an absolute path, not \"pages\""},
    {"PageFolderNumber", "PageFileFolder = 1", "q.toml:1: setting \"PageFileFolder\" must be a string"},
    {"ChooserRelative", "FileChooserProgram = \"zenity\"",
     "q.toml:1: FileChooserProgram must be an absolute path, not \"zenity\""},
};

INSTANTIATE_TEST_SUITE_P(Settings, RefusedSetting, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Settings, TextThatIsNoTomlNamesFileAndLine) {
  SettingsResult r = ParseSettings("CodePage = \"GBK\"\nthis is not toml\n", "q.toml");
  EXPECT_FALSE(r.settings);
  EXPECT_EQ(r.error.rfind("q.toml:2: ", 0), 0u) << r.error;
}

TEST(Settings, ErrorsNeverShowTheEnvelopeKey) {
  for (const char* text :
       {"EnvelopeKey = \"TOPSECRETVALUE\"\nEnvelopeKey = \"TOPSECRETVALUE\"\n", "EnvelopeKey = \"TOPSECRET\\qVALUE\"\n",
        "  EnvelopeKey = TOPSECRETVALUE\n", "EnvelopeKey = \"TOPSECRETVALUE\n"}) {
    SettingsResult r = ParseSettings(text, "q.toml");
    EXPECT_FALSE(r.settings);
    EXPECT_NE(r.error.find("q.toml:"), std::string::npos) << r.error;
    for (const char* piece : {"TOP", "SECRET", "VALUE", "\\q"})
      EXPECT_EQ(r.error.find(piece), std::string::npos) << r.error;
  }
}

// The narrow code page must read ASCII as ASCII, or every text would come back garbled
// while calls report success.
struct CodePageCase {
  const char* name;
  const char* codePage;
  const char* problem;  // part of the error; null when the code page is taken
};

void PrintTo(const CodePageCase& c, std::ostream* os) { *os << c.name << " \"" << c.codePage << "\""; }

class CodePageSetting : public ::testing::TestWithParam<CodePageCase> {};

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
    {"Unknown", "KLINGON", "is not a code page iconv knows (see iconv -l)"},
};

INSTANTIATE_TEST_SUITE_P(Settings, CodePageSetting, ::testing::ValuesIn(kCodePages),
                         [](const auto& info) { return std::string(info.param.name); });

// The file the settings come from: only a missing file means the defaults; anything else
// that is not a small regular file stops the process with a message naming it, and never
// blocks or reads without end.
class SettingsFile : public ::testing::Test {
 protected:
  SettingsResult ReadFrom(const std::filesystem::path& path) {
    setenv("QUORAPP_CONFIG", path.c_str(), 1);
    return ReadSettings();
  }
  static void ExpectRefused(const SettingsResult& r, const std::filesystem::path& path, const std::string& problem) {
    EXPECT_FALSE(r.settings);
    EXPECT_EQ(r.error.rfind(path.string() + ": the settings file " + problem, 0), 0u) << r.error;
  }
  test::TempHome m_home;
};

TEST_F(SettingsFile, MissingFileMeansDefaults) {
  SettingsResult r = ReadFrom(m_home.Root() / "absent.toml");
  ASSERT_TRUE(r.settings) << r.error;
  EXPECT_TRUE(r.settings->ConfigFile.empty());
  EXPECT_EQ(r.settings->SecretSharingScheme, "compatible");
}

TEST_F(SettingsFile, RegularFileIsRead) {
  std::ofstream(m_home.ConfigFile()) << "SecretSharingScheme = \"modular\"\n";
  SettingsResult r = ReadFrom(m_home.ConfigFile());
  ASSERT_TRUE(r.settings) << r.error;
  EXPECT_EQ(r.settings->ConfigFile, m_home.ConfigFile());
  EXPECT_EQ(r.settings->SecretSharingScheme, "modular");
}

TEST_F(SettingsFile, DirectoryIsNoMissingFile) {
  std::filesystem::path folder = m_home.Root() / "folder.toml";
  std::filesystem::create_directory(folder);
  ExpectRefused(ReadFrom(folder), folder, "is not a regular file");
}

TEST_F(SettingsFile, FifoDoesNotBlock) {
  std::filesystem::path fifo = m_home.Root() / "fifo.toml";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ExpectRefused(ReadFrom(fifo), fifo, "is not a regular file");
}

TEST_F(SettingsFile, EndlessDevicesAreNotRead) {
  for (const char* device : {"/dev/zero", "/dev/urandom"})
    ExpectRefused(ReadFrom(device), device, "is not a regular file");
}

TEST_F(SettingsFile, OversizedFileIsRefused) {
  std::ofstream(m_home.ConfigFile()) << std::string(64 * 1024, '#') << "\n";
  ExpectRefused(ReadFrom(m_home.ConfigFile()), m_home.ConfigFile(), "is larger than 65536 bytes");
}

// The settings in use may be replaced while another thread still works from those it took.
class SettingsSnapshot : public ::testing::Test {
 protected:
  test::TempHome m_home{
      "CodePage = \"UTF-8\"\nTimeStampServiceUrl = \"http://timestamp.example.org/tsa\"\nEnvelopeKey = \"first\"\n"};
};

TEST_F(SettingsSnapshot, StaysWholeAfterItIsReplaced) {
  const std::shared_ptr<const Settings> taken = CurrentSettings();
  // A reference into the snapshot, as callers take them; the text is too long to sit inside
  // the string, so a replaced original would leave it pointing at freed memory.
  const std::string& url = taken->TimeStampServiceUrl;
  Settings next = *taken;
  next.TimeStampServiceUrl = "http://elsewhere.example.org/tsa";
  next.EnvelopeKey = SecretString("second");
  OverrideSettings(next);
  m_home.WriteSettings("CodePage = \"BIG5\"\n");

  EXPECT_EQ(url, "http://timestamp.example.org/tsa");
  EXPECT_EQ(taken->CodePage, "UTF-8");
  ASSERT_TRUE(taken->EnvelopeKey);
  EXPECT_EQ(taken->EnvelopeKey->Reveal(), "first");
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
    std::thread([&] { elsewhere = CurrentSettings()->CodePage; }).join();
    EXPECT_EQ(elsewhere, "BIG5");
    {
      Settings inner = *CurrentSettings();
      inner.CodePage = "GBK";
      SettingsPin nested(std::make_shared<const Settings>(inner));
      EXPECT_EQ(CurrentSettings()->CodePage, "GBK");
    }
    EXPECT_EQ(CurrentSettings()->CodePage, "UTF-8");
  }
  EXPECT_EQ(CurrentSettings()->CodePage, "BIG5");
}

// A thread that goes on working reads each replacement at its next ask, whether the file
// was read again or the settings were put in place directly.
TEST_F(SettingsSnapshot, ALongLivedThreadReadsEachReplacement) {
  std::vector<std::string> seen;
  std::promise<void> replaced, reloaded;
  std::promise<void> readFirst, readSecond;
  std::thread worker([&] {
    seen.push_back(CurrentSettings()->CodePage);
    seen.push_back(CurrentSettings()->CodePage);  // asked again with nothing changed
    readFirst.set_value();
    replaced.get_future().wait();
    seen.push_back(CurrentSettings()->CodePage);
    readSecond.set_value();
    reloaded.get_future().wait();
    seen.push_back(CurrentSettings()->CodePage);
  });
  readFirst.get_future().wait();
  Settings next = *CurrentSettings();
  next.CodePage = "GBK";
  OverrideSettings(next);
  replaced.set_value();
  readSecond.get_future().wait();
  m_home.WriteSettings("CodePage = \"BIG5\"\n");
  reloaded.set_value();
  worker.join();
  EXPECT_EQ(seen, (std::vector<std::string>{"UTF-8", "UTF-8", "GBK", "BIG5"}));
}

// One thread replaces the settings over and over, each time with values that all name the
// same round; the others never see a mixture, never see a round go back, and convert text
// in whichever code page is current. Under ThreadSanitizer this also shows any unguarded use.
TEST_F(SettingsSnapshot, ReadersSeeWholeSettingsWhileAnotherThreadReplacesThem) {
  constexpr int kRounds = 2000;
  constexpr int kReaders = 3;
  const std::string gbk = "\xD6\xD0\xCE\xC4", utf8 = "\xE4\xB8\xAD\xE6\x96\x87";
  const Settings base = *CurrentSettings();
  auto roundSettings = [&base](int round) {
    Settings s = base;
    s.TimeStampServiceNamespace = std::to_string(round);
    s.TimeStampServiceUrl = "http://timestamp.example.org/round/" + s.TimeStampServiceNamespace;
    s.LogFolder = std::filesystem::path("/nonexistent/round") / s.TimeStampServiceNamespace;
    s.CodePage = round % 2 == 0 ? "GBK" : "UTF-8";
    return s;
  };
  OverrideSettings(roundSettings(0));

  std::atomic<bool> done = false;
  std::vector<int> failures(kReaders);
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r)
    readers.emplace_back([&, r] {
      int last = 0;
      do {
        const auto s = CurrentSettings();
        const int seen = std::stoi(s->TimeStampServiceNamespace);
        const Settings expected = roundSettings(seen);
        const bool whole = s->TimeStampServiceUrl == expected.TimeStampServiceUrl &&
                           s->LogFolder == expected.LogFolder && s->CodePage == expected.CodePage;
        const std::string narrow = WideToNarrow(u"中文");
        if (!whole || seen < last || (narrow != gbk && narrow != utf8)) ++failures[r];
        last = seen;
      } while (!done.load());
    });
  for (int round = 1; round <= kRounds; ++round) OverrideSettings(roundSettings(round));
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(failures, std::vector<int>(kReaders, 0));
}

}  // namespace
}  // namespace quor::platform
