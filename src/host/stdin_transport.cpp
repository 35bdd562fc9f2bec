#include "host/stdin_transport.h"

#include <cstdio>

#include "host/commands.h"
#include "host/line_reader.h"

namespace quor::host {

using namespace quor::platform;

namespace {

// Runs part of the loop; what escapes a task is reported, and the session goes on.
template <class F>
void Guarded(F&& run) {
  try {
    run();
  } catch (const std::exception& e) {
    Complain(std::string("a task of the control's thread failed: ") + e.what());
  }
}

}  // namespace

// Answers standard input line by line on this, the control's thread, which reads only
// while no request runs: a page that sends faster than the control answers waits in its
// pipe, not in the host's memory. Between lines, and while input is awaited, the window's
// messages are pumped, so events reach the output at once.
void ServeStdin(MessageLoop& loop, RpcSession& session) {
  // Standard input is not made non-blocking: that flag would change it for every process
  // sharing it, and a read after the wait said readable does not block.
  constexpr int kStdin = 0;
  LineReader lines(kStdin, kMaxRequestBytes);
  for (;;) {
    Guarded([&] { loop.RunPending(); });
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
      case LineReader::Status::Line: Guarded([&] { session.HandleLine(std::move(line)); }); break;
      case LineReader::Status::TooLong: Guarded([&] { session.RejectTooLong(kMaxRequestBytes); }); break;
      case LineReader::Status::NeedInput: break;
      case LineReader::Status::End: return;
    }
  }
}

void WriteStdoutLine(const std::string& line) {
  std::string out = line + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

}  // namespace quor::host
