#include "host/trust/origin_questions.h"

#include <exception>
#include <thread>

#include "core/diag_log.h"
#include "host/common/host_support.h"
#include "host/trust/origin_approval.h"
#include "host/trust/origin_refusals.h"

namespace quor::host::trust {

namespace {

// Asks about `origin` and keeps the answer: the person's yes as an approval, their no as a
// refusal. A question that could not be asked is neither. True for yes.
bool AskAndKeep(const std::string& origin, const std::string& pageFolder) {
  std::string why;
  bool approved = AskPerson(origin, pageFolder, &why);
  if (!approved && !why.empty()) {
    Complain("agent: " + origin + " could not be approved: " + why);
    return false;
  }
  // Either way the answer holds for the handshakes waiting, even if it cannot be kept.
  if (approved ? !Approve(origin, &why) : !Refuse(origin, &why))
    Complain("agent: the " + std::string(approved ? "approval" : "refusal") + " of " + origin +
             " was not kept: " + why);
  return approved;
}

}  // namespace

OriginQuestions::OriginQuestions(Post post, std::string pageFolder)
    : m_post(std::move(post)), m_pageFolder(std::move(pageFolder)) {}

OriginQuestions::~OriginQuestions() {
  Close();
  if (m_begun) ForgetAllRefusals();
}

void OriginQuestions::Begin() {
  m_begun = true;
  ForgetAllRefusals();
}

void OriginQuestions::Ask(const std::string& origin, Done done) {
  {
    std::lock_guard lock(m_board->lock);
    if (m_board->closed) return done(false);
  }
  if (IsRefused(origin)) {
    core::CDiagLog().WriteLine("agent: " + origin + " was refused before");
    return done(false);
  }
  if (auto it = m_waiting.find(origin); it != m_waiting.end()) {
    it->second.push_back(std::move(done));
    return;
  }
  if (m_waiting.size() >= kMaxWaitingOrigins) {
    core::CDiagLog().WriteLine("agent: too many origins wait for a question; " + origin + " refused unasked");
    return done(false);
  }
  m_waiting[origin].push_back(std::move(done));
  m_order.push_back(origin);
  AskNext();
}

// The question blocks until the person answers, so it has a thread of its own; the owner's
// thread goes on serving everyone else. The next question starts once this one is answered.
void OriginQuestions::AskNext() {
  if (m_asking || m_order.empty()) return;
  std::string origin = m_order.front();
  m_order.pop_front();
  m_asking = true;
  try {
    std::thread([this, origin, folder = m_pageFolder, post = m_post, board = m_board] {
      bool approved = false;
      try {
        approved = AskAndKeep(origin, folder);
      } catch (const std::exception& e) {
        Complain(std::string("agent: asking about ") + origin + " failed: " + e.what());
      }
      std::lock_guard lock(board->lock);
      if (!board->closed) post([this, origin, approved] { Answered(origin, approved); });
    }).detach();
  } catch (const std::exception& e) {
    Complain(std::string("agent: the question about ") + origin + " could not be asked: " + e.what());
    Answered(origin, false);
  }
}

void OriginQuestions::Answered(const std::string& origin, bool approved) {
  m_asking = false;
  {
    std::lock_guard lock(m_board->lock);
    if (m_board->closed) return;
  }
  auto it = m_waiting.find(origin);
  if (it != m_waiting.end()) {
    std::vector<Done> waiting = std::move(it->second);
    m_waiting.erase(it);
    core::CDiagLog().WriteLine("agent: " + origin + (approved ? " approved" : " refused"));
    for (auto& done : waiting) done(approved);
  }
  AskNext();
}

void OriginQuestions::Close() {
  {
    std::lock_guard lock(m_board->lock);
    m_board->closed = true;
  }
  m_waiting.clear();
  m_order.clear();
}

}  // namespace quor::host::trust
