#include "platform/os/window.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/os/file_handle.h"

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

// The loop's thread waiting on its queue and on a pipe at once, as the script host waits on
// its input. "At once" is well inside the long timeouts, which a wrong wait would run out.
class WaitForWorkOrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    readEnd = UniqueFd(fds[0]);
    writeEnd = UniqueFd(fds[1]);
  }
  // Runs `act` on another thread a little after the wait has begun.
  void Soon(std::function<void()> act) {
    other = std::thread([act = std::move(act)] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      act();
    });
  }
  void TearDown() override {
    if (other.joinable()) other.join();
  }
  static std::chrono::milliseconds Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  }

  MessageLoop loop;
  UniqueFd readEnd, writeEnd;
  std::thread other;
  const std::chrono::milliseconds kLong{30000};
};

TEST_F(WaitForWorkOrTest, APostFromAnotherThreadWakesAWaitOnASilentPipe) {
  bool ran = false;
  Soon([&] { loop.Post([&] { ran = true; }); });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(loop.WaitForWorkOr(readEnd.Get(), kLong), Wakeup::Work);
  EXPECT_LT(Since(start), kLong / 2);
  EXPECT_FALSE(ran);  // waiting runs nothing
  EXPECT_EQ(loop.RunPending(), 1u);
  EXPECT_TRUE(ran);
}

TEST_F(WaitForWorkOrTest, WorkAlreadyQueuedEndsTheWaitAtOnce) {
  loop.Post([] {});
  loop.Post([] {});
  EXPECT_EQ(loop.WaitForWorkOr(readEnd.Get(), kLong), Wakeup::Work);
  EXPECT_EQ(loop.RunPending(), 2u);
}

TEST_F(WaitForWorkOrTest, DataOnThePipeWakesIt) {
  Soon([&] { EXPECT_EQ(::write(writeEnd.Get(), "x", 1), 1); });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(loop.WaitForWorkOr(readEnd.Get(), kLong), Wakeup::Readable);
  EXPECT_LT(Since(start), kLong / 2);
}

// The end of input is something to read too: the reader must learn of it.
TEST_F(WaitForWorkOrTest, TheWriterClosingWakesIt) {
  Soon([&] { writeEnd.Reset(); });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(loop.WaitForWorkOr(readEnd.Get(), kLong), Wakeup::Readable);
  EXPECT_LT(Since(start), kLong / 2);
}

TEST_F(WaitForWorkOrTest, NothingComingTimesOut) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(loop.WaitForWorkOr(readEnd.Get(), std::chrono::milliseconds(30)), Wakeup::Timeout);
  EXPECT_GE(Since(start), std::chrono::milliseconds(30));
  EXPECT_EQ(loop.WaitForWorkOr(readEnd.Get(), std::chrono::milliseconds(0)), Wakeup::Timeout);
}

// Work that ran without a wait leaves its ring behind; the next wait must not take the ring
// for new work.
TEST_F(WaitForWorkOrTest, ARingWhoseWorkRanAlreadyDoesNotEndAWait) {
  loop.Post([] {});
  EXPECT_EQ(loop.RunPending(), 1u);
  EXPECT_EQ(loop.WaitForWorkOr(readEnd.Get(), std::chrono::milliseconds(30)), Wakeup::Timeout);
  EXPECT_FALSE(loop.RunFor(std::chrono::milliseconds(1)));
}

// For a thread that waits in an event loop of its own: the wake descriptor says there is
// work until RunRung has run it, and work queued after that rings again.
TEST(Window, TheWakeDescriptorIsReadableWhileWorkWaitsForRunRung) {
  MessageLoop loop;
  auto rung = [&] {
    pollfd p{loop.WakeDescriptor(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
  };
  EXPECT_FALSE(rung());
  int ran = 0;
  loop.Post([&] { ++ran; });
  loop.Post([&] { ++ran; });
  EXPECT_TRUE(rung());
  EXPECT_EQ(loop.RunRung(), 2u);
  EXPECT_EQ(ran, 2);
  EXPECT_FALSE(rung());
  std::thread([&] { loop.Post([&] { ++ran; }); }).join();
  EXPECT_TRUE(rung());
  EXPECT_EQ(loop.RunRung(), 1u);
  EXPECT_FALSE(rung());
  EXPECT_EQ(loop.RunRung(), 0u);
  EXPECT_EQ(ran, 3);
}

TEST(Window, SentMessagesAreHandledInTurnOnTheLoopThreadWhileTheSenderWaits) {
  MessageLoop loop;
  std::vector<std::uintptr_t> seen;
  Window w(loop, [&](std::uint32_t, std::uintptr_t wp, std::intptr_t) {
    seen.push_back(wp);
    return 0;
  });
  ASSERT_TRUE(PostMessage(w.Handle(), WM_USER, 1, 0));
  bool sent = false;
  std::thread sender([&] { sent = SendMessageTimeout(w.Handle(), WM_USER, 2, 0, std::chrono::seconds(30)); });
  // The sender waits until the loop's thread has handled what was posted before and its own.
  while (seen.size() < 2) loop.RunFor(std::chrono::milliseconds(10));
  sender.join();
  EXPECT_TRUE(sent);
  EXPECT_EQ(seen, (std::vector<std::uintptr_t>{1, 2}));
}

TEST(Window, ASentMessageThatIsNotHandledInTimeOrFindsNoWindowFails) {
  MessageLoop loop;
  int handled = 0;
  auto w = std::make_unique<Window>(loop, [&](std::uint32_t, std::uintptr_t, std::intptr_t) {
    ++handled;
    return 0;
  });
  // Nobody pumps: the wait runs out, and the message is still handled in its turn.
  EXPECT_FALSE(SendMessageTimeout(w->Handle(), WM_USER, 0, 0, std::chrono::milliseconds(50)));
  loop.RunPending();
  EXPECT_EQ(handled, 1);

  // Gone before its turn: it fails as soon as the loop finds no window.
  WindowHandle gone = w->Handle();
  bool sent = true;
  std::thread sender([&] { sent = SendMessageTimeout(gone, WM_USER, 0, 0, std::chrono::seconds(30)); });
  ASSERT_EQ(loop.WaitForWorkOr(-1, std::chrono::seconds(30)), Wakeup::Work);  // queued, not yet handled
  w.reset();
  loop.RunPending();
  sender.join();
  EXPECT_FALSE(sent);
  EXPECT_EQ(handled, 1);
  EXPECT_FALSE(SendMessageTimeout(gone, WM_USER, 0, 0, std::chrono::seconds(30)));
}

}  // namespace
}  // namespace quor::platform
