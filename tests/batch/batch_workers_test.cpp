// The wall every batch worker runs in: what it posts, in which order, and what it makes of a
// batch that fails or throws.
#include "batch/batch_workers.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <vector>

#include "batch/batch_fixture.h"

namespace quor::test {
namespace {

enum class Outcome { Succeeds, Fails, RunsOutOfMemory, Throws };

struct WallCase {
  const char* name;
  Outcome outcome;
  std::intptr_t ended;
};

class BatchWall : public ::testing::TestWithParam<WallCase> {
 protected:
  platform::MessageLoop loop;
  std::vector<Notice> notices;
  platform::Window window{loop, [this](std::uint32_t msg, std::uintptr_t code, std::intptr_t value) {
                            if (msg == core::WM_WORKER_NOTIFY) notices.push_back({code, value});
                            return std::intptr_t{0};
                          }};
};

// The batch runs with its own settings in force, then the next batch is let start, and only
// then does the page hear of the end, with 1 for a batch that failed in any way.
TEST_P(BatchWall, PostsTheStartRunsPinnedFinishesThenPostsTheEnd) {
  platform::OverrideSettings(platform::Settings());
  auto own = std::make_shared<const platform::Settings>();
  bool ranPinned = false;
  std::vector<std::vector<Notice>> seenByFinish;
  batch::RunBatchWorker(
      window.Handle(), core::WORKER_SIGN_STARTED, core::WORKER_SIGN_ENDED, own,
      [&] {
        ranPinned = platform::CurrentSettings() == own;
        switch (GetParam().outcome) {
          case Outcome::Succeeds: return true;
          case Outcome::Fails: return false;
          case Outcome::RunsOutOfMemory: throw std::bad_alloc();
          case Outcome::Throws: throw std::runtime_error("broken");
        }
        return true;
      },
      [&] {
        loop.RunPending();
        seenByFinish.push_back(notices);
      });
  loop.RunPending();
  EXPECT_TRUE(ranPinned);
  EXPECT_NE(platform::CurrentSettings(), own);
  EXPECT_EQ(seenByFinish, (std::vector<std::vector<Notice>>{{{core::WORKER_SIGN_STARTED, 0}}}));
  EXPECT_EQ(notices,
            (std::vector<Notice>{{core::WORKER_SIGN_STARTED, 0}, {core::WORKER_SIGN_ENDED, GetParam().ended}}));
}

INSTANTIATE_TEST_SUITE_P(Batches, BatchWall,
                         ::testing::Values(WallCase{"Succeeds", Outcome::Succeeds, 0},
                                           WallCase{"Fails", Outcome::Fails, 1},
                                           WallCase{"RunsOutOfMemory", Outcome::RunsOutOfMemory, 1},
                                           WallCase{"Throws", Outcome::Throws, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quor::test
