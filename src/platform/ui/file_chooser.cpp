#include "platform/ui/file_chooser.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/config/settings.h"
#include "platform/os/child_process.h"
#include "platform/os/out_param.h"

namespace quor::platform {
namespace {

// More than any path; a chooser that prints more is not answered with a path.
constexpr std::size_t kMaxAnswer = 8192;

// The chosen path: the first line of the chooser's output.
ChooserAnswer AnswerOf(int status, std::string output) {
  // zenity and kdialog end with 1 when the person cancels.
  if (status == 1) return {};
  if (status != 0) return {{}, "the file chooser ended with status " + std::to_string(status)};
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
      SetIfWanted(error, "the file chooser " + settings->FileChooserProgram + " cannot be run");
      return {};
    }
    std::vector<std::string> argv{program, "--file-selection"};
    if (request.save) argv.push_back("--save");
    if (!request.title.empty()) argv.insert(argv.end(), {"--title", request.title});
    return argv;
  }
  program = FindProgram("kdialog");
  if (program.empty()) {
    SetIfWanted(error, "no file chooser is installed (zenity or kdialog)");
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
      SetIfWanted(error, std::string("cannot make a pipe: ") + std::strerror(errno));
      return false;
    }
    m_stopRead = UniqueFd(fds[0]);
    m_stopWrite = UniqueFd(fds[1]);
  }
  try {
    m_thread = std::thread(
        [this, argv = std::move(argv), done = std::move(done)]() mutable { Run(std::move(argv), std::move(done)); });
  } catch (const std::system_error& e) {
    SetIfWanted(error, std::string("cannot start the file chooser: ") + e.what());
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
  std::string why;
  // Its errors (a toolkit's warnings) are no part of the answer.
  auto run = RunCollecting(argv, m_limit, kMaxAnswer, false, m_stopRead.Get(), &why);
  if (!run) return ChooserAnswer{{}, why};
  // The owner has gone: the chooser has been killed, and nobody is told.
  if (run->stopped) return std::nullopt;
  if (!run->status) return ChooserAnswer{{}, "the file chooser gave no answer in time"};
  return AnswerOf(*run->status, std::move(run->output));
}

}  // namespace quor::platform
