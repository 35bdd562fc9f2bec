#pragma once
// An engine over a store with one signing identity, and a window that records every
// worker message it is sent, in order, on this thread.
#include <chrono>
#include <utility>
#include <vector>

#include "cert/store_fixture.h"
#include "core/worker_notify.h"
#include "platform/config/narrow_text.h"
#include "platform/os/window.h"
#include "support/file_text.h"

namespace quor::test {

struct Notice {
  std::uintptr_t code;
  std::intptr_t value;
  bool operator==(const Notice&) const = default;
};

class BatchTest : public StoreTest {
 protected:
  void SetUp() override {
    // Encrypted outputs go to this test's own folder.
    std::filesystem::create_directories(home.Root() / "runtime");
    env.Set("XDG_RUNTIME_DIR", home.Root() / "runtime");
    signer = AddIdentity(2048, 0, u"batch-signer", platform::crypto::AT_SIGNATURE, "Batch Signer");
    engine.BuildUserList();
  }

  // Pumps the window until `count` batches have ended (or 120 s have passed, which fails).
  void WaitForEnds(int count = 1) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (Ends() < count && std::chrono::steady_clock::now() < deadline) loop.RunFor(std::chrono::milliseconds(50));
    ASSERT_EQ(Ends(), count) << "the batch did not end";
    loop.RunPending();
  }
  int Ends() const {
    int n = 0;
    for (const Notice& m : notices) n += m.code == core::WORKER_SIGN_ENDED || m.code == core::WORKER_ENC_ENDED;
    return n;
  }
  // The values of the progress messages, in order.
  std::vector<std::intptr_t> Progress() const {
    std::vector<std::intptr_t> values;
    for (const Notice& m : notices)
      if (m.code == core::WORKER_PROGRESS) values.push_back(m.value);
    return values;
  }
  // Every message but the progress ones.
  std::vector<Notice> Milestones() const {
    std::vector<Notice> out;
    for (const Notice& m : notices)
      if (m.code != core::WORKER_PROGRESS) out.push_back(m);
    return out;
  }

  // A file of `size` bytes in the test's folder, its narrow path and its bytes.
  std::pair<std::string, std::string> MakeFile(const std::string& name, std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + name.size()) & 0xFF);
    auto path = home.Root() / name;
    WriteText(path, bytes);
    return {platform::FsPathToNarrow(path.string()), bytes};
  }

  bool SignBatch() { return engine.SignUpdate(signer.certId, window.Handle()); }
  bool EncryptBatch(const std::string& key) { return engine.EncUpdate(key, window.Handle()); }

  Identity signer;
  platform::MessageLoop loop;
  std::vector<Notice> notices;
  platform::Window window{loop, [this](std::uint32_t msg, std::uintptr_t code, std::intptr_t value) {
                            if (msg == core::WM_WORKER_NOTIFY) notices.push_back({code, value});
                            return std::intptr_t{0};
                          }};
};

// A Triple-DES key text of 24 bytes and the same key in hexadecimal for openssl enc.
inline constexpr const char* kKeyText = "MDEyMzQ1Njc4OWFiY2RlZmdoaWprbG1u";  // "0123456789abcdefghijklmn"
inline constexpr const char* kKeyHex = "303132333435363738396162636465666768696a6b6c6d6e";

}  // namespace quor::test
