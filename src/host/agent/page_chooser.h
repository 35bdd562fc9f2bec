#pragma once
// The agent's own call for a page, outside the control's interface: the person picks a file
// in the desktop's chooser and the page may then name that file (by the exact path it is
// given) for as long as it stays connected. One chooser at a time per page.
#include <memory>
#include <nlohmann/json.hpp>

#include "host/rpc/rpc_session.h"
#include "platform/files/page_files.h"
#include "platform/os/window.h"
#include "platform/ui/file_chooser.h"

namespace quor::host::agent {

// The method's name on the wire: no member of the control has a dot in its name.
inline constexpr const char* kChooseFileMethod = "agent.chooseFile";
// How long the person has to answer before the chooser is closed and the call fails.
inline constexpr std::chrono::minutes kChooserLimit{5};

class PageChooser {
 public:
  // Answers go through `write`, on the thread of `loop`, which must outlive this.
  PageChooser(platform::MessageLoop& loop, std::shared_ptr<platform::PageFolderScope> files,
              rpc::RpcSession::Writer write);
  // Closes a chooser still open; its call is not answered (the page has gone).
  ~PageChooser();
  PageChooser(const PageChooser&) = delete;
  PageChooser& operator=(const PageChooser&) = delete;

  // Answers a call of the chooser (kChooseFileMethod, as the session hands it over): now for
  // a bad call, else once the person has answered. On the loop's thread.
  void Call(const nlohmann::json& id, const nlohmann::json& params);

 private:
  void Finish(const nlohmann::json& id, const platform::ChooserAnswer& answer);

  platform::MessageLoop& m_loop;
  std::shared_ptr<platform::PageFolderScope> m_files;
  rpc::RpcSession::Writer m_write;
  bool m_open = false;
  // What the chooser's thread posts holds this weakly: once the chooser goes, it does nothing.
  std::shared_ptr<PageChooser*> m_alive;
  platform::FileChooserRun m_run{kChooserLimit};
};

}  // namespace quor::host::agent
