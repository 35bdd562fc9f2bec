#pragma once
// The desktop's file chooser, run for a page of the agent: the FileChooserProgram setting,
// else zenity, else kdialog. It runs without a shell or standard input on a thread of its
// own, so the caller's thread goes on serving, and it is killed when it passes its time or
// its owner goes.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/file_handle.h"

namespace quor::platform {

struct ChooserRequest {
  bool save = false;
  std::string title;
};

// What the chooser answered: a path, nothing (the person cancelled), or why it failed.
struct ChooserAnswer {
  std::string path;
  std::string error;
};

// The command for `request`; empty, with the reason in *error, when no chooser is installed.
std::vector<std::string> ChooserCommand(const ChooserRequest& request, std::string* error);

class FileChooserRun {
 public:
  using Done = std::function<void(ChooserAnswer)>;

  explicit FileChooserRun(std::chrono::milliseconds limit) : m_limit(limit) {}
  // Kills a chooser still open and waits for its thread; `done` is then not called.
  ~FileChooserRun();
  FileChooserRun(const FileChooserRun&) = delete;
  FileChooserRun& operator=(const FileChooserRun&) = delete;

  // Starts the chooser; `done` is called once, on the chooser's thread, with its answer.
  // False, with the reason in *error, when it cannot be started. The run before must have
  // answered.
  bool Start(const ChooserRequest& request, Done done, std::string* error);

 private:
  void Run(std::vector<std::string> argv, Done done);
  // The chooser's answer; nullopt when the owner went first.
  std::optional<ChooserAnswer> Ask(const std::vector<std::string>& argv);

  const std::chrono::milliseconds m_limit;
  // Written to when the owner goes, to end the wait.
  UniqueFd m_stopRead, m_stopWrite;
  std::thread m_thread;
};

}  // namespace quor::platform
