#include "host/commands/line_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "platform/os/file_handle.h"

namespace quor::host {
namespace {

std::vector<std::pair<LineReader::Status, std::string>> ReadAll(const std::string& input, std::size_t cap) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  std::thread writer([&] {
    for (std::size_t i = 0; i < input.size();) {
      ssize_t n = write(fds[1], input.data() + i, std::min<std::size_t>(4096, input.size() - i));
      if (n <= 0) break;
      i += static_cast<std::size_t>(n);
    }
    close(fds[1]);
  });
  LineReader reader(fds[0], cap);
  std::vector<std::pair<LineReader::Status, std::string>> out;
  std::string line;
  for (LineReader::Status s; (s = reader.Take(line)) != LineReader::Status::End;) {
    if (s == LineReader::Status::NeedInput)
      reader.Read();
    else
      out.emplace_back(s, line);
  }
  writer.join();
  close(fds[0]);
  return out;
}

TEST(LineReader, SplitsLinesAndSkipsOverlongOnes) {
  using S = LineReader::Status;
  std::string big(200000, 'x');
  auto lines = ReadAll("one\r\ntwo\n" + big + "\nthree", 1000);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], std::make_pair(S::Line, std::string("one")));
  EXPECT_EQ(lines[1], std::make_pair(S::Line, std::string("two")));
  EXPECT_EQ(lines[2].first, S::TooLong);
  EXPECT_EQ(lines[3], std::make_pair(S::Line, std::string("three")));  // no final line end
  EXPECT_TRUE(ReadAll("", 10).empty());
  EXPECT_EQ(ReadAll("\n", 10).size(), 1u);
}

// The host reads whenever its input is readable, so a line may come in parts with nothing
// in between; on an input left non-blocking "nothing yet" must not pass for its end.
TEST(LineReader, APartOfALineWaitsForTheRest) {
  using S = LineReader::Status;
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  platform::UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
  auto send = [&](std::string_view text) {
    ASSERT_EQ(write(writeEnd.Get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
  };
  LineReader reader(readEnd.Get(), 1000);
  std::string line;
  EXPECT_EQ(reader.Take(line), S::NeedInput);
  send(R"({"a")");
  reader.Read();
  EXPECT_EQ(reader.Take(line), S::NeedInput);
  reader.Read();  // nothing there
  EXPECT_EQ(reader.Take(line), S::NeedInput);
  send(":1}\r\nnext");
  reader.Read();
  EXPECT_EQ(reader.Take(line), S::Line);
  EXPECT_EQ(line, R"({"a":1})");
  EXPECT_EQ(reader.Take(line), S::NeedInput);
  writeEnd.Reset();
  reader.Read();
  EXPECT_EQ(reader.Take(line), S::Line);
  EXPECT_EQ(line, "next");
  EXPECT_EQ(reader.Take(line), S::End);
}

}  // namespace
}  // namespace quor::host
