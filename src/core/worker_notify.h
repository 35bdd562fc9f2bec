#pragma once
// The one channel from batch workers to the control: a message posted to the control's
// window, whose first parameter is one of these codes and whose second is a value. It sits
// below the subsystems so that the workers and the control share one declaration.
#include <cstdint>

#include "platform/os/window.h"

namespace quor::core {

inline constexpr std::uint32_t WM_WORKER_NOTIFY = platform::WM_USER + 1;

enum WorkerCode : std::uintptr_t {
  WORKER_SIGN_STARTED = 1,
  WORKER_SIGN_ENDED = 2,  // value 0 after success, 1 after any failure
  WORKER_ENC_STARTED = 5,
  WORKER_ENC_ENDED = 6,  // value 0 after success, 1 after any failure
  WORKER_PROGRESS = 7,   // value: the percentage, 0 to 100
};

// Posts without waiting; a batch started without a window posts nowhere.
inline void PostWorkerNotify(platform::WindowHandle window, WorkerCode code, std::intptr_t value) {
  if (window != platform::kNoWindow) platform::PostMessage(window, WM_WORKER_NOTIFY, code, value);
}

}  // namespace quor::core
