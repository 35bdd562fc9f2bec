#include "platform/window.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace quor::platform {
namespace {

TEST(Window, MessagesFromOtherThreadsArriveInOrderOnTheLoopThread) {
  MessageLoop loop;
  std::vector<std::uintptr_t> seen;
  std::thread::id handledOn;
  Window w(loop, [&](std::uint32_t msg, std::uintptr_t wp, std::intptr_t) {
    EXPECT_EQ(msg, WM_USER + 1);
    seen.push_back(wp);
    handledOn = std::this_thread::get_id();
    return 0;
  });
  std::thread poster([&] {
    for (std::uintptr_t i = 0; i < 100; ++i) EXPECT_TRUE(PostMessage(w.Handle(), WM_USER + 1, i, 0));
  });
  poster.join();
  EXPECT_TRUE(seen.empty());  // nothing runs until the loop's thread pumps
  loop.RunPending();
  ASSERT_EQ(seen.size(), 100u);
  for (std::uintptr_t i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
  EXPECT_EQ(handledOn, std::this_thread::get_id());
}

TEST(Window, PostingToAGoneWindowDoesNothing) {
  MessageLoop loop;
  int handled = 0;
  WindowHandle handle;
  {
    Window w(loop, [&](std::uint32_t, std::uintptr_t, std::intptr_t) { return ++handled, 0; });
    handle = w.Handle();
    EXPECT_TRUE(PostMessage(handle, WM_USER, 0, 0));  // queued, then the window goes
  }
  EXPECT_FALSE(PostMessage(handle, WM_USER, 0, 0));
  EXPECT_FALSE(PostMessage(kNoWindow, WM_USER, 0, 0));
  loop.RunPending();
  EXPECT_EQ(handled, 0);

  // A new window never takes an old one's handle.
  Window next(loop, [](std::uint32_t, std::uintptr_t, std::intptr_t) { return 0; });
  EXPECT_NE(next.Handle(), handle);
}

TEST(Window, RunForWaitsForWork) {
  MessageLoop loop;
  EXPECT_FALSE(loop.RunFor(std::chrono::milliseconds(1)));
  std::thread t([&] { loop.Post([] {}); });
  EXPECT_TRUE(loop.RunFor(std::chrono::seconds(30)));
  t.join();
}

}  // namespace
}  // namespace quor::platform
