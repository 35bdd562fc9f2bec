#include "host/commands/stdin_transport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/commands/commands.h"
#include "host/commands/line_reader.h"
#include "platform/os/file_handle.h"

namespace quor::host {

using namespace quor::platform;

namespace {

// The descriptor the answers go to, once reserved; the process's for its whole life.
UniqueFd& AnswersOutput() {
  static UniqueFd fd;
  return fd;
}

}  // namespace

bool ReserveStdoutForAnswers() {
  UniqueFd& answers = AnswersOutput();
  if (answers.Valid()) return true;
  // What was printed before goes where it was meant to, ahead of the switch.
  std::fflush(stdout);
  UniqueFd copy(::fcntl(1, F_DUPFD_CLOEXEC, 3));
  if (!copy.Valid() || ::dup2(2, 1) < 0) {
    Complain(std::string("standard output could not be kept for the answers: ") + std::strerror(errno));
    return false;
  }
  answers = std::move(copy);
  return true;
}

// Answers standard input line by line on this, the control's thread, which reads only
// while no request runs: a page that sends faster than the control answers waits in its
// pipe, not in the host's memory. Between lines, and while input is awaited, the window's
// messages are pumped, so events reach the output at once.
void ServeStdin(MessageLoop& loop, rpc::RpcSession& session) {
  // Standard input is not made non-blocking: that flag would change it for every process
  // sharing it, and a read after the wait said readable does not block.
  constexpr int kStdin = 0;
  LineReader lines(kStdin, rpc::kMaxRequestBytes);
  for (;;) {
    RunReported([&] { loop.RunPending(); });
    std::string line;
    LineReader::Status s = LineReader::Status::End;
    try {
      s = lines.Take(line);
      if (s == LineReader::Status::NeedInput &&
          loop.WaitForWorkOr(kStdin, std::chrono::milliseconds(-1)) == Wakeup::Readable)
        lines.Read();
    } catch (const std::exception& e) {
      Complain(std::string("standard input could not be read further: ") + e.what());
      return;
    }
    switch (s) {
      case LineReader::Status::Line: RunReported([&] { session.HandleLine(std::move(line)); }); break;
      case LineReader::Status::TooLong: RunReported([&] { session.RejectTooLong(rpc::kMaxRequestBytes); }); break;
      case LineReader::Status::NeedInput: break;
      case LineReader::Status::End: return;
    }
  }
}

void WriteStdoutLine(const std::string& line) {
  const std::string out = line + "\n";
  const UniqueFd& answers = AnswersOutput();
  if (!answers.Valid()) {
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    return;
  }
  WriteAll(answers.Get(), out);
}

}  // namespace quor::host
