#pragma once
// The agent's questions about origins nobody has approved: one question on screen at a time
// for the whole agent, at most kMaxWaitingOrigins distinct origins waiting for theirs (the
// one on screen among them), every further origin refused at once without a question. The
// person's no is remembered (origin_refusals.h) until the agent restarts.
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quor::host::trust {

inline constexpr std::size_t kMaxWaitingOrigins = 8;

class OriginQuestions {
 public:
  // Runs a task on the owner's thread, later; from any thread.
  using Post = std::function<void(std::function<void()>)>;
  using Done = std::function<void(bool approved)>;

  // `pageFolder` is named in every question.
  OriginQuestions(Post post, std::string pageFolder);
  // Close()s, and forgets this agent's refusals once it has begun.
  ~OriginQuestions();
  OriginQuestions(const OriginQuestions&) = delete;
  OriginQuestions& operator=(const OriginQuestions&) = delete;

  // On the owner's thread, for an origin that is neither allowed nor approved: `done` is
  // called on that thread with the answer, at once when the origin was refused before or
  // there is no room for it to wait, else once the person has answered. Handshakes of one
  // origin share its question.
  void Ask(const std::string& origin, Done done);
  // Once the agent serves (not before: an agent that cannot take its port must leave the
  // running one's refusals alone): forgets the refusals an earlier agent left.
  void Begin();
  // On the owner's thread: nothing more is asked or answered, and the callbacks of waiting
  // origins are dropped. The question on screen is left to its thread, which nobody waits for.
  void Close();

 private:
  // Shared with the question thread, which may outlive this object.
  struct Board {
    std::mutex lock;
    bool closed = false;
  };

  void AskNext();
  void Answered(const std::string& origin, bool approved);

  Post m_post;
  std::string m_pageFolder;
  std::map<std::string, std::vector<Done>> m_waiting;
  std::deque<std::string> m_order;  // waiting origins not asked yet, oldest first
  bool m_asking = false;
  bool m_begun = false;
  std::shared_ptr<Board> m_board = std::make_shared<Board>();
};

}  // namespace quor::host::trust
