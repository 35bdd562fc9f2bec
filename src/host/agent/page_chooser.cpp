#include "host/agent/page_chooser.h"

#include "host/rpc/json_parse.h"
#include "host/rpc/json_values.h"

namespace quor::host::agent {

using nlohmann::json;

namespace {

// A title longer than this is refused: it is the page's text in the person's dialog.
constexpr std::size_t kMaxTitle = 200;

json Error(const json& id, int code, const std::string& message) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

}  // namespace

PageChooser::PageChooser(platform::MessageLoop& loop, std::shared_ptr<platform::PageFolderScope> files,
                         RpcSession::Writer write)
    : m_loop(loop),
      m_files(std::move(files)),
      m_write(std::move(write)),
      m_alive(std::make_shared<PageChooser*>(this)) {}

PageChooser::~PageChooser() { m_alive.reset(); }

bool PageChooser::Handle(const std::string& message) {
  // Most messages are the control's: only one that names the method is parsed here.
  if (message.find(kChooseFileMethod) == std::string::npos) return false;
  std::string why;
  std::optional<json> request = ParseJson(message, &why);
  if (!request || !request->is_object()) return false;
  auto method = request->find("method");
  if (method == request->end() || !method->is_string() || method->get_ref<const std::string&>() != kChooseFileMethod)
    return false;
  auto idField = request->find("id");
  const bool validId = idField != request->end() && (idField->is_string() || idField->is_number_integer());
  // A notification gets no answer, so there is nobody to give the pick to.
  if (!validId) {
    m_write(Dump(Error(nullptr, kInvalidRequest, "Invalid request: the file chooser needs a string or integer id")));
    return true;
  }
  const json id = *idField;
  platform::ChooserRequest ask;
  if (auto params = request->find("params"); params != request->end() && !params->is_null()) {
    auto save = params->is_object() ? params->find("save") : params->end();
    auto title = params->is_object() ? params->find("title") : params->end();
    const bool saveOk = save == params->end() || save->is_boolean();
    const bool titleOk =
        title == params->end() || (title->is_string() && title->get_ref<const std::string&>().size() <= kMaxTitle);
    if (!params->is_object() || !saveOk || !titleOk) {
      m_write(Dump(Error(id, kInvalidParams,
                         "Invalid params: {save: boolean, title: text of at most 200 bytes}, both optional")));
      return true;
    }
    ask.save = save != params->end() && save->get<bool>();
    if (title != params->end()) ask.title = title->get<std::string>();
  }
  if (m_open) {
    m_write(Dump(Error(id, kMethodException, "a file chooser is already open for this page")));
    return true;
  }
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
  if (!started) {
    m_write(Dump(Error(id, kMethodException, failure)));
    return true;
  }
  m_open = true;
  return true;
}

void PageChooser::Finish(const json& id, const platform::ChooserAnswer& answer) {
  m_open = false;
  if (!answer.error.empty()) return m_write(Dump(Error(id, kMethodException, answer.error)));
  if (!answer.path.empty()) m_files->AddPick(answer.path);
  m_write(Dump(json{{"jsonrpc", "2.0"}, {"id", id}, {"result", answer.path}}));
}

}  // namespace quor::host::agent
