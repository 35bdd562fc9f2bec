// The files built into the program are the ones in the source folder, served under their
// paths and types, and the client carries the type library's placeholder once.
#include "host/assets/assets.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/file_text.h"

namespace quor::host::assets {
namespace {

std::string SourceFile(const std::string& name) {
  const std::filesystem::path file = std::string(QUOR_ASSET_SOURCE_DIR) + "/" + name;
  EXPECT_TRUE(std::filesystem::is_regular_file(file)) << name;
  return test::ReadText(file);
}

std::size_t Occurrences(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

TEST(AssetsTest, ServedFilesAreTheSourceFilesWithTheirTypes) {
  struct Case {
    std::string_view path;
    std::string file;
    std::string_view type;
  } cases[] = {
      {"/", "demo.html", "text/html; charset=utf-8"},
      {"/quorapp.js", "quorapp.js", "text/javascript; charset=utf-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto asset = Find(c.path);
    ASSERT_TRUE(asset.has_value());
    EXPECT_EQ(asset->contentType, c.type);
    EXPECT_FALSE(asset->body.empty());
    // Byte for byte: the embedding step must neither drop nor alter anything, UTF-8 included.
    EXPECT_EQ(asset->body, SourceFile(c.file));
  }
}

TEST(AssetsTest, ClientHoldsTheTypeLibraryTokenOnce) {
  auto js = Find("/quorapp.js");
  ASSERT_TRUE(js.has_value());
  EXPECT_EQ(Occurrences(js->body, kTypeLibToken), 1u);
  EXPECT_EQ(Occurrences(Find("/")->body, kTypeLibToken), 0u);
}

TEST(AssetsTest, OtherPathsAreNotFound) {
  for (std::string_view path : {"", "/index.html", "/demo.html", "/QUORAPP.JS", "/quorapp.js?v=1", "/quorapp.js/",
                                "//quorapp.js", "/rpc", "/assets.cpp", "/../quorapp.js"}) {
    EXPECT_FALSE(Find(path).has_value()) << path;
  }
}

}  // namespace
}  // namespace quor::host::assets
