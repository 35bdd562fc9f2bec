#pragma once
// What the tests' pinentry (tests/platform/fake_pinentry.py) was told, read from its log.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quor::test {

// The description (SETDESC) of each CONFIRM question asked, in order.
inline std::vector<std::string> ConfirmQuestions(const std::filesystem::path& log) {
  std::vector<std::string> asked;
  std::string description;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("SETDESC ", 0) == 0) description = line.substr(8);
    if (line == "CONFIRM") asked.push_back(description);
  }
  return asked;
}

}  // namespace quor::test
