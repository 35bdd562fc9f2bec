#pragma once
// Running a helper program (the pinentry, systemctl) without a shell: argv as given, no
// descriptor of ours leaking into it, and the child always reaped, whichever way its
// caller leaves.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/file_handle.h"

namespace quor::platform {

// The path `program` names: itself when it holds a "/", else the first executable regular
// file of that name in $PATH. Empty when there is none.
std::string FindProgram(const std::string& program);

class ChildProcess {
 public:
  ChildProcess() = default;
  // Kills a child still running and waits for it.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Runs argv[0] (a path) with `input` as its standard input, `output` as its standard output
  // and, when `errors` is valid, its standard error (else ours). False, with a sentence in
  // *error, when it could not be started, exec included.
  bool Start(const std::vector<std::string>& argv, int input, int output, int errors, std::string* error);

  // The exit status once the child has ended (128 + the signal for one killed), nullopt when
  // it is still running after `timeout`.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  // Kills the child and reaps it.
  void Stop();

 private:
  pid_t m_pid = -1;
};

// Starts `argv` on its own, not waited for: in a session of its own, its standard input,
// output and errors /dev/null, and reaped by the system once it ends (it is started by a
// child that ends at once). False, with a sentence in *error, when it could not be started.
bool StartDetached(const std::vector<std::string>& argv, std::string* error);

// What a program run by RunCollecting did.
struct CollectedRun {
  // Its exit status (128 + the signal for one killed); nullopt when it did not end in time
  // or was stopped, and was killed.
  std::optional<int> status;
  std::string output;
  // `stopFd` became readable before it ended.
  bool stopped = false;
};

// Runs `argv` with no input and gathers at most `maxOutput` bytes of its standard output
// (with its standard error when `withErrors`, else that goes to /dev/null) until it ends,
// `timeout` passes or `stopFd` (unless -1) becomes readable; a program still running then is
// killed. nullopt, with a sentence in *error, when it cannot be started.
std::optional<CollectedRun> RunCollecting(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                                          std::size_t maxOutput, bool withErrors, int stopFd, std::string* error);

// Runs `argv` with no input, its output and errors gathered (at most 64 KiB) into *output.
// The exit status; nullopt when it could not be started or did not end within `timeout`
// (then it is killed), with a sentence in *error.
std::optional<int> RunProgram(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                              std::string* output, std::string* error);

}  // namespace quor::platform
