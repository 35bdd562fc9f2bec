#include "platform/settings.h"

#include <gtest/gtest.h>

namespace quor::platform {
namespace {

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
  ASSERT_TRUE(r.settings->EnvelopeKey);
  EXPECT_EQ(r.settings->EnvelopeKey->Reveal(), "s3cret");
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
  };
  for (const Case& c : cases) {
    SettingsResult r = ParseSettings(c.text, "q.toml");
    EXPECT_FALSE(r.settings) << c.text;
    EXPECT_NE(r.error.find(c.expected), std::string::npos) << r.error;
  }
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

}  // namespace
}  // namespace quor::platform
