// The built agent against what a stranger on this computer may throw at it: many idle
// connections, many large messages at once, a page that never answers a close, doubled
// headers. Everything goes to 127.0.0.x, in bounded numbers, and ends by itself.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "host/agent/agent_client.h"
#include "host/agent/waiting_connections.h"
#include "host/assets/assets.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace quor::host {
namespace {

using nlohmann::json;
using std::chrono::steady_clock;
using test::AgentProcess;
using test::Page;
using test::Request;

class AgentLoadTest : public ::testing::Test {
 protected:
  void SetUp() override { env.Set("XDG_RUNTIME_DIR", home.Root()); }
  static std::string Own(const AgentProcess& agent) { return "http://127.0.0.1:" + std::to_string(agent.Port()); }
  static std::string OwnHost(const AgentProcess& agent) { return "127.0.0.1:" + std::to_string(agent.Port()); }

  test::TempHome home;
  test::ScopedEnv env;
};

// A TCP connection from `from` (any address of 127/8) to the agent, made at once; -1 when
// it could not be made.
test::PipeEnd Connect(const char* from, std::uint16_t port) {
  test::PipeEnd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in local{}, agent{};
  local.sin_family = agent.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &local.sin_addr);
  ::inet_pton(AF_INET, "127.0.0.1", &agent.sin_addr);
  agent.sin_port = htons(port);
  if (!fd.IsOpen() || ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd.Get(), reinterpret_cast<sockaddr*>(&agent), sizeof agent) != 0)
    return test::PipeEnd();
  return fd;
}

// True once the agent has closed the connection (it reads as ended, or was reset).
bool ClosedByAgent(const test::PipeEnd& fd) {
  pollfd p{fd.Get(), POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  char byte;
  return ::recv(fd.Get(), &byte, 1, MSG_DONTWAIT) <= 0;
}

std::size_t CountClosed(const std::vector<test::PipeEnd>& fds) {
  std::size_t closed = 0;
  for (const auto& fd : fds) closed += ClosedByAgent(fd);
  return closed;
}

// The soft and hard limit of a process's descriptors, as /proc/PID/limits gives them.
std::string DescriptorLimits(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("Max open files")) {
      std::istringstream fields(line.substr(std::string("Max open files").size()));
      std::string soft, hard;
      fields >> soft >> hard;
      return soft + " " + hard;
    }
  return "";
}

TEST_F(AgentLoadTest, IdleConnectionsNeitherStarveOthersNorStay) {
  constexpr std::size_t kIdle = 1100, kKeptPerAddress = agent::kMaxWaitingPerAddress;
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max < kIdle + 200) GTEST_SKIP() << "this process may open only " << limit.rlim_max << " descriptors";
  // The agent starts with the soft limit sessions often give, 1024, and raises it itself;
  // this process raises its own only afterwards.
  limit.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  AgentProcess agent;
  limit.rlim_cur = limit.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  ASSERT_NE(agent.Port(), 0) << agent.Stderr();
  EXPECT_EQ(DescriptorLimits(agent.Pid()), std::to_string(limit.rlim_max) + " " + std::to_string(limit.rlim_max));
  // One local process, from an address of its own, that opens many and sends nothing.
  const auto opened = steady_clock::now();
  std::vector<test::PipeEnd> idle;
  for (std::size_t i = 0; i < kIdle; ++i) {
    idle.push_back(Connect("127.0.0.2", agent.Port()));
    ASSERT_TRUE(idle.back().IsOpen()) << "connection " << i << ": " << std::strerror(errno);
  }
  // And one that starts a request and never finishes it.
  test::PipeEnd partial = Connect("127.0.0.3", agent.Port());
  const std::string start = "GET / HTTP/1.1\r\nHost: " + OwnHost(agent) + "\r\n";
  ASSERT_EQ(::send(partial.Get(), start.data(), start.size(), MSG_NOSIGNAL), static_cast<ssize_t>(start.size()));

  auto began = steady_clock::now();
  auto page = test::HttpRequest(agent.Port(), "/", OwnHost(agent));
  EXPECT_EQ(page.result_int(), assets::Find("/") ? 200 : 404);
  EXPECT_LT(steady_clock::now() - began, std::chrono::seconds(1)) << "GET / waited";
  began = steady_clock::now();
  Page handshake(agent.Port());
  EXPECT_EQ(handshake.Open(Own(agent)), 101);
  EXPECT_LT(steady_clock::now() - began, std::chrono::seconds(1)) << "the handshake waited";
  EXPECT_EQ(handshake.Call(Request(1, "GetLastError"))["result"], 1);

  // All but one address's share are closed at once.
  std::size_t closed = 0;
  for (auto end = steady_clock::now() + std::chrono::seconds(5);
       steady_clock::now() < end && (closed = CountClosed(idle)) < kIdle - kKeptPerAddress;)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(closed, kIdle - kKeptPerAddress);
  EXPECT_FALSE(ClosedByAgent(partial));

  // The rest, and the half request, once they have been idle for ten seconds; not before.
  std::this_thread::sleep_for(std::chrono::seconds(9) - (steady_clock::now() - opened));
  EXPECT_EQ(CountClosed(idle), kIdle - kKeptPerAddress) << "closed before their ten seconds";
  const auto deadline = opened + std::chrono::seconds(14);
  while (steady_clock::now() < deadline && !(CountClosed(idle) == kIdle && ClosedByAgent(partial)))
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(CountClosed(idle), kIdle);
  EXPECT_TRUE(ClosedByAgent(partial));
  // The page is no idle connection.
  EXPECT_EQ(handshake.Call(Request(2, "GetLastError"))["result"], 1);
  handshake.Close();
  EXPECT_EQ(agent.Stop(), 0) << agent.Stderr();
}

// A figure of /proc/PID/status, in KiB; 0 when it is not there.
std::size_t StatusKiB(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(field + ":")) return std::stoul(line.substr(field.size() + 1));
  return 0;
}

TEST_F(AgentLoadTest, ManyLargeMessagesAtOnceStayWithinTheBudget) {
  constexpr int kPages = 16;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Checked by a sanitizer, parsing 16 MiB takes seconds; a quarter still fills the budget
  // over and keeps pages waiting for it.
  constexpr std::size_t kMessageBytes = 4 << 20;
#else
  constexpr std::size_t kMessageBytes = 16 << 20;
#endif
  AgentProcess agent;
  ASSERT_NE(agent.Port(), 0) << agent.Stderr();
  // A text argument as long as a message may be: its bytes go through every step from the
  // socket to the control's argument; no certificate has this id, so the answer is short.
  auto request = [](int id, std::size_t bytes) {
    std::string text = Request(id, "SignedData", {"no such certificate", ""}).dump();
    text.insert(text.size() - 3, bytes - text.size(), 'q');  // inside the empty string
    return text;
  };
  Page reference(agent.Port());
  ASSERT_EQ(reference.Open(Own(agent)), 101);
  ASSERT_TRUE(reference.Send(request(0, 200)));
  std::optional<std::string> small = reference.Receive();
  ASSERT_TRUE(small);
  const json expected = json::parse(*small);

  std::vector<std::unique_ptr<Page>> pages;
  for (int i = 0; i < kPages; ++i) {
    pages.push_back(std::make_unique<Page>(agent.Port()));
    ASSERT_EQ(pages.back()->Open(Own(agent)), 101) << i;
  }
  std::vector<std::optional<std::string>> answers(kPages);
  std::vector<int> sent(kPages, 0);
  std::vector<std::thread> senders;
  for (int i = 0; i < kPages; ++i)
    senders.emplace_back([&, i] {
      const std::string message = request(i + 1, kMessageBytes);
      sent[i] = pages[i]->Send(message);
      if (sent[i]) answers[i] = pages[i]->Receive();
    });
  for (std::thread& t : senders) t.join();
  for (int i = 0; i < kPages; ++i) {
    ASSERT_TRUE(answers[i]) << "page " << i << (sent[i] ? " sent" : " could not send") << ", closed with "
                            << pages[i]->CloseCode() << ": " << pages[i]->Ended().message();
    json want = expected;
    want["id"] = i + 1;
    EXPECT_EQ(json::parse(*answers[i]), want) << "page " << i;
  }
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // A sanitizer keeps freed memory in quarantine, pads every block and shadows the heap: its
  // figures say nothing of the agent's own; the release build checks them.
  std::printf("peak %zu MiB (under a sanitizer)\n", StatusKiB(agent.Pid(), "VmHWM") / 1024);
#else
  const std::size_t peak = StatusKiB(agent.Pid(), "VmHWM");
  RecordProperty("peak_mib", std::to_string(peak / 1024));
  RecordProperty("kept_mib", std::to_string(StatusKiB(agent.Pid(), "VmRSS") / 1024));
  EXPECT_GT(peak, 0u);
  EXPECT_LT(peak, 512u * 1024) << "peak " << peak / 1024 << " MiB for " << kPages << " messages of 16 MiB";
  // What the messages took goes back once they are answered.
  EXPECT_LT(StatusKiB(agent.Pid(), "VmRSS"), 128u * 1024);
#endif
  pages.clear();
  reference.Close();
  EXPECT_EQ(agent.Stop(), 0) << agent.Stderr();
}

// How often each thread of a process has gone to sleep so far, by thread id.
std::map<std::string, long> Sleeps(pid_t pid) {
  std::map<std::string, long> sleeps;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "status");
    const std::string field = "voluntary_ctxt_switches:";
    for (std::string line; std::getline(in, line);)
      if (line.starts_with(field)) sleeps[task.path().filename()] = std::stol(line.substr(field.size()));
  }
  return sleeps;
}

// A page's thread sleeps until its page or its window has something for it: no timer looks
// for work it was not told of.
TEST_F(AgentLoadTest, AnIdlePageWakesForNothing) {
  AgentProcess agent;
  ASSERT_NE(agent.Port(), 0) << agent.Stderr();
  // A first page, so that threads the process starts once it has a second (a sanitizer's
  // own, which wakes on a timer) exist before the page whose threads are counted.
  Page first(agent.Port());
  ASSERT_EQ(first.Open(Own(agent)), 101);
  EXPECT_EQ(first.Call(Request(1, "GetLastError"))["result"], 1);
  const auto beforePage = Sleeps(agent.Pid());
  Page page(agent.Port());
  ASSERT_EQ(page.Open(Own(agent)), 101);
  EXPECT_EQ(page.Call(Request(1, "GetLastError"))["result"], 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto idle = Sleeps(agent.Pid());
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const auto after = Sleeps(agent.Pid());
  std::size_t pageThreads = 0;
  for (const auto& [thread, sleeps] : after) {
    if (beforePage.contains(thread) || !idle.contains(thread)) continue;
    ++pageThreads;
    EXPECT_LE(sleeps - idle.at(thread), 1) << "thread " << thread << " of the page woke in an idle second";
  }
  EXPECT_GT(pageThreads, 0u);
  EXPECT_EQ(page.Call(Request(2, "GetLastError"))["result"], 1);
  page.Close();
  first.Close();
  EXPECT_EQ(agent.Stop(), 0) << agent.Stderr();
}

TEST_F(AgentLoadTest, ASignalStopsTheAgentThoughAPageNeverAnswersItsClose) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
    AgentProcess agent;
    ASSERT_NE(agent.Port(), 0) << agent.Stderr();
    // Open, then never read again: the agent's close frame goes unanswered.
    Page silent(agent.Port());
    ASSERT_EQ(silent.Open(Own(agent)), 101);
    EXPECT_EQ(silent.Call(Request(1, "GetLastError"))["result"], 1);
    const auto sent = steady_clock::now();
    EXPECT_EQ(agent.Stop(signal), 0) << agent.Stderr();
    EXPECT_LT(steady_clock::now() - sent, std::chrono::seconds(5));
  }
}

// The status line's code of what the agent answers to `request`, sent as raw bytes; 0 when
// no answer came.
int RawStatus(std::uint16_t port, const std::string& request) {
  test::PipeEnd fd = Connect("127.0.0.1", port);
  if (!fd.IsOpen() || ::send(fd.Get(), request.data(), request.size(), MSG_NOSIGNAL) < 0) return 0;
  std::string answer;
  char buffer[4096];
  pollfd p{fd.Get(), POLLIN, 0};
  while (answer.find("\r\n") == std::string::npos && ::poll(&p, 1, 30000) > 0) {
    ssize_t n = ::recv(fd.Get(), buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  return answer.starts_with("HTTP/1.1 ") ? std::stoi(answer.substr(9, 3)) : 0;
}

TEST_F(AgentLoadTest, DoubledHostOrOriginIsABadRequest) {
  AgentProcess agent;
  ASSERT_NE(agent.Port(), 0) << agent.Stderr();
  const std::string host = "Host: " + OwnHost(agent) + "\r\n", origin = "Origin: " + Own(agent) + "\r\n";
  const std::string upgrade =
      "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  const struct {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      {"one Host", "GET / HTTP/1.1\r\n" + host + "\r\n", assets::Find("/") ? 200 : 404},
      {"the same Host twice", "GET / HTTP/1.1\r\n" + host + host + "\r\n", 400},
      {"the agent's Host and another", "GET / HTTP/1.1\r\n" + host + "Host: evil.example\r\n\r\n", 400},
      {"another Host and the agent's", "GET / HTTP/1.1\r\nHost: evil.example\r\n" + host + "\r\n", 400},
      {"a handshake", "GET /rpc HTTP/1.1\r\n" + host + origin + upgrade + "\r\n", 101},
      {"a handshake with two Origins",
       "GET /rpc HTTP/1.1\r\n" + host + origin + "Origin: https://evil.example\r\n" + upgrade + "\r\n", 400},
      {"a handshake with another Origin first",
       "GET /rpc HTTP/1.1\r\n" + host + "Origin: https://evil.example\r\n" + origin + upgrade + "\r\n", 400},
      {"a handshake with two Hosts", "GET /rpc HTTP/1.1\r\n" + host + host + origin + upgrade + "\r\n", 400},
  };
  for (const auto& c : cases) EXPECT_EQ(RawStatus(agent.Port(), c.request), c.status) << c.name;
  EXPECT_EQ(agent.Stop(), 0) << agent.Stderr();
}

TEST_F(AgentLoadTest, NoSiteMayFrameWhatTheAgentServes) {
  AgentProcess agent;
  ASSERT_NE(agent.Port(), 0) << agent.Stderr();
  for (const char* target : {"/", "/quorapp.js"}) {
    if (!assets::Find(target)) continue;
    auto response = test::HttpRequest(agent.Port(), target, OwnHost(agent));
    ASSERT_EQ(response.result_int(), 200) << target;
    EXPECT_EQ(response["Content-Security-Policy"], "frame-ancestors 'none'") << target;
    EXPECT_EQ(response[test::http::field::x_frame_options], "DENY") << target;
  }
  EXPECT_EQ(agent.Stop(), 0) << agent.Stderr();
}

}  // namespace
}  // namespace quor::host
