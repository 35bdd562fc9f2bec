#include "platform/file_chooser.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/child_process.h"
#include "platform/settings.h"

namespace quor::platform {
namespace {

using Clock = std::chrono::steady_clock;

// More than any path; a chooser that prints more is not answered with a path.
constexpr std::size_t kMaxAnswer = 8192;

int Remaining(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// The chosen path: the first line of the chooser's output.
ChooserAnswer AnswerOf(std::optional<int> status, std::string output) {
  if (!status) return {{}, "the file chooser ended abnormally"};
  // zenity and kdialog end with 1 when the person cancels.
  if (*status == 1) return {};
  if (*status != 0) return {{}, "the file chooser ended with status " + std::to_string(*status)};
  if (std::size_t end = output.find('\n'); end != std::string::npos) output.resize(end);
  if (output.empty() || output[0] != '/' || output.find('\0') != std::string::npos)
    return {{}, "the file chooser answered with no absolute path"};
  return {output, {}};
}

}  // namespace

std::vector<std::string> ChooserCommand(const ChooserRequest& request, std::string* error) {
  const auto settings = CurrentSettings();
  std::string program =
      settings->FileChooserProgram.empty() ? FindProgram("zenity") : FindProgram(settings->FileChooserProgram);
  if (!program.empty() || !settings->FileChooserProgram.empty()) {
    if (program.empty()) {
      *error = "the file chooser " + settings->FileChooserProgram + " cannot be run";
      return {};
    }
    std::vector<std::string> argv{program, "--file-selection"};
    if (request.save) argv.push_back("--save");
    if (!request.title.empty()) argv.insert(argv.end(), {"--title", request.title});
    return argv;
  }
  program = FindProgram("kdialog");
  if (program.empty()) {
    *error = "no file chooser is installed (zenity or kdialog)";
    return {};
  }
  std::vector<std::string> argv{program, request.save ? "--getsavefilename" : "--getopenfilename"};
  if (!request.title.empty()) argv.insert(argv.end(), {"--title", request.title});
  return argv;
}

FileChooserRun::~FileChooserRun() {
  if (m_stopWrite.Valid()) {
    const char stop = 1;
    (void)!::write(m_stopWrite.Get(), &stop, 1);
  }
  if (m_thread.joinable()) m_thread.join();
}

bool FileChooserRun::Start(const ChooserRequest& request, Done done, std::string* error) {
  std::vector<std::string> argv = ChooserCommand(request, error);
  if (argv.empty()) return false;
  if (m_thread.joinable()) m_thread.join();
  if (!m_stopRead.Valid()) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      *error = std::string("cannot make a pipe: ") + std::strerror(errno);
      return false;
    }
    m_stopRead = UniqueFd(fds[0]);
    m_stopWrite = UniqueFd(fds[1]);
  }
  try {
    m_thread = std::thread(
        [this, argv = std::move(argv), done = std::move(done)]() mutable { Run(std::move(argv), std::move(done)); });
  } catch (const std::system_error& e) {
    *error = std::string("cannot start the file chooser: ") + e.what();
    return false;
  }
  return true;
}

void FileChooserRun::Run(std::vector<std::string> argv, Done done) {
  std::optional<ChooserAnswer> answer;
  // The thread's wall: what escapes ends the run with a failure, never the process.
  try {
    answer = Ask(argv);
  } catch (...) {
    answer = ChooserAnswer{{}, "the file chooser failed"};
  }
  if (!answer) return;
  try {
    done(std::move(*answer));
  } catch (...) {
  }
}

std::optional<ChooserAnswer> FileChooserRun::Ask(const std::vector<std::string>& argv) {
  const auto deadline = Clock::now() + m_limit;
  UniqueFd nothing(::open("/dev/null", O_RDWR | O_CLOEXEC));
  int fds[2];
  if (!nothing.Valid() || ::pipe2(fds, O_CLOEXEC) != 0)
    return ChooserAnswer{{}, std::string("cannot prepare the file chooser: ") + std::strerror(errno)};
  UniqueFd outRead(fds[0]), outWrite(fds[1]);
  ChildProcess child;
  std::string why;
  if (!child.Start(argv, nothing.Get(), outWrite.Get(), nothing.Get(), &why)) return ChooserAnswer{{}, why};
  outWrite.Reset();
  std::string output;
  bool ended = false;
  while (!ended && Remaining(deadline) > 0) {
    pollfd p[2] = {{outRead.Get(), POLLIN, 0}, {m_stopRead.Get(), POLLIN, 0}};
    int ready = ::poll(p, 2, Remaining(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    // The owner has gone: the chooser is killed as `child` goes, and nobody is told.
    if (p[1].revents) return std::nullopt;
    if (p[0].revents) {
      char buf[1024];
      ssize_t n = ::read(outRead.Get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0)
        ended = true;
      else if (output.size() < kMaxAnswer)
        output.append(buf, static_cast<std::size_t>(n));
    }
  }
  if (!ended) return ChooserAnswer{{}, "the file chooser gave no answer in time"};
  // Its output has ended, so it is about to end; one that lingers is killed.
  return AnswerOf(child.Wait(std::chrono::milliseconds(std::max(Remaining(deadline), 1000))), std::move(output));
}

}  // namespace quor::platform
