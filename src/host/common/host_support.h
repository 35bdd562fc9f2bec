#pragma once
// What every host program shares besides the session: its messages to the person, the
// help switch, and the wait for a control's work on other threads.
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "platform/automation/com.h"
#include "platform/os/window.h"

namespace quor::host {

// "quorapp: <message>" on standard error.
void Complain(const std::string& message);

// True when the arguments after argv[0] ask for help (--help or -h).
bool WantsHelp(int argc, char** argv);

// For a command `name` that takes no arguments: prints `help` when asked for it, else
// complains of any argument given. The exit code when that is all there is to do; nullopt
// when the command is to run.
std::optional<int> HelpOrNoArguments(int argc, char** argv, const std::string& name, const char* help);

// A port number as given on the command line: digits alone, 0 to 65535.
bool ParsePort(const char* text, std::uint16_t* port);

// Runs one task of the control's thread: what escapes it is reported, and the caller's loop
// goes on.
template <class F>
void RunReported(F&& task) {
  try {
    task();
  } catch (const std::exception& e) {
    Complain(std::string("a task of the control's thread failed: ") + e.what());
  } catch (...) {
    Complain("a task of the control's thread failed");
  }
}

// Pumps the window's messages until the control's work on other threads (its batches) has
// ended and what it posted has been handled. What a message's handler throws is reported
// and the pumping goes on.
void FinishPendingWork(platform::MessageLoop& loop, platform::IAutomationControl& control);

}  // namespace quor::host
