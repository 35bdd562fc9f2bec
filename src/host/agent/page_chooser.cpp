#include "host/agent/page_chooser.h"

#include "host/rpc/json_values.h"

namespace quor::host::agent {

using nlohmann::json;

namespace {

// A title longer than this is refused: it is the page's text in the person's dialog.
constexpr std::size_t kMaxTitle = 200;

}  // namespace

PageChooser::PageChooser(platform::MessageLoop& loop, std::shared_ptr<platform::PageFolderScope> files,
                         rpc::RpcSession::Writer write)
    : m_loop(loop),
      m_files(std::move(files)),
      m_write(std::move(write)),
      m_alive(std::make_shared<PageChooser*>(this)) {}

PageChooser::~PageChooser() { m_alive.reset(); }

void PageChooser::Call(const json& id, const json& params) {
  platform::ChooserRequest ask;
  if (!params.is_null()) {
    auto save = params.is_object() ? params.find("save") : params.end();
    auto title = params.is_object() ? params.find("title") : params.end();
    const bool saveOk = save == params.end() || save->is_boolean();
    const bool titleOk =
        title == params.end() || (title->is_string() && title->get_ref<const std::string&>().size() <= kMaxTitle);
    if (!params.is_object() || !saveOk || !titleOk)
      return m_write(rpc::Dump(
          rpc::ErrorResponse(id, rpc::kInvalidParams,
                             "Invalid params: {save: boolean, title: text of at most 200 bytes}, both optional")));
    ask.save = save != params.end() && save->get<bool>();
    if (title != params.end()) ask.title = title->get<std::string>();
  }
  if (m_open)
    return m_write(
        rpc::Dump(rpc::ErrorResponse(id, rpc::kMethodException, "a file chooser is already open for this page")));
  std::weak_ptr<PageChooser*> alive = m_alive;
  platform::MessageLoop* loop = &m_loop;
  std::string failure;
  const bool started = m_run.Start(
      ask,
      [alive, loop, id](platform::ChooserAnswer answer) {
        loop->Post([alive, id, answer = std::move(answer)] {
          if (auto self = alive.lock()) (*self)->Finish(id, answer);
        });
      },
      &failure);
  if (!started) return m_write(rpc::Dump(rpc::ErrorResponse(id, rpc::kMethodException, failure)));
  m_open = true;
}

void PageChooser::Finish(const json& id, const platform::ChooserAnswer& answer) {
  m_open = false;
  if (!answer.error.empty()) return m_write(rpc::Dump(rpc::ErrorResponse(id, rpc::kMethodException, answer.error)));
  if (!answer.path.empty()) m_files->AddPick(answer.path);
  m_write(rpc::Dump(json{{"jsonrpc", "2.0"}, {"id", id}, {"result", answer.path}}));
}

}  // namespace quor::host::agent
