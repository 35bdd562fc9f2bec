// The built agent, met as browsers and hostile pages meet it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "host/agent/agent_client.h"
#include "host/assets/assets.h"
#include "host/trust/origin_approval.h"
#include "support/file_text.h"
#include "support/pem_text.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace quor::host {
namespace {

using nlohmann::json;
using test::AgentProcess;
using test::Page;
using test::Request;

// What the trust store's placeholder says; tests of the person's approval wait for the real one.
constexpr const char* kApprovalsNotBuilt = "origin approvals are not built yet";

class AgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Batches' outputs go to this test's own folder.
    env.Set("XDG_RUNTIME_DIR", home.Root());
  }

  // A pinentry that answers CONFIRM with OK or cancel after `delaySeconds`, and notes each
  // time it is started.
  std::string Pinentry(bool ok, int delaySeconds = 0) {
    std::filesystem::path script = home.Root() / (ok ? "pinentry-ok" : "pinentry-cancel");
    std::ofstream(script) << "#!/bin/bash\n"
                          << "echo started >> '" << QuestionLog().string() << "'\n"
                          << "echo 'OK Pleased to meet you'\n"
                          << "while IFS= read -r line; do\n"
                          << "  case \"$line\" in\n"
                          << "    CONFIRM*) sleep " << delaySeconds << "; echo '"
                          << (ok ? "OK" : "ERR 83886179 Operation cancelled") << "' ;;\n"
                          << "    BYE*) echo OK; exit 0 ;;\n"
                          << "    *) echo OK ;;\n"
                          << "  esac\n"
                          << "done\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script.string();
  }
  std::filesystem::path QuestionLog() const { return home.Root() / "questions"; }
  int Questions() const {
    std::ifstream in(QuestionLog());
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }
  // False while the trust store gives its placeholder's answer. Asks with a program that
  // cannot run, so that nobody is asked.
  static bool ApprovalsAreBuilt() {
    platform::Settings settings = *platform::CurrentSettings();
    settings.PinEntryProgram = "/nonexistent/pinentry";
    platform::OverrideSettings(settings);
    std::string why;
    trust::AskPerson("https://probe.invalid", "~/QuorApp", &why);
    platform::LoadSettings();
    return why != kApprovalsNotBuilt;
  }
  static std::string Own(const AgentProcess& agent) { return "http://127.0.0.1:" + std::to_string(agent.Port()); }

  test::TempHome home;
  test::ScopedEnv env;
};

TEST_F(AgentTest, FilesAndPathsNeedTheAgentsHost) {
  AgentProcess agent;
  ASSERT_NE(agent.Port(), 0) << agent.Stderr();
  const std::string n = std::to_string(agent.Port()), own = "127.0.0.1:" + n;
  auto served = [](const char* path) { return assets::Find(path) ? 200 : 404; };
  const struct {
    const char* name;
    std::string target, host;
    test::http::verb verb;
    int status;
  } cases[] = {
      {"demo page", "/", own, test::http::verb::get, served("/")},
      {"client", "/quorapp.js", "localhost:" + n, test::http::verb::get, served("/quorapp.js")},
      {"another path", "/etc/passwd", own, test::http::verb::get, 404},
      {"a query is another path", "/quorapp.js?x", own, test::http::verb::get, 404},
      {"the endpoint without an upgrade", "/rpc", "[::1]:" + n, test::http::verb::get, 426},
      {"not a GET", "/", own, test::http::verb::post, 405},
      {"a rebinding name", "/", "evil.example:" + n, test::http::verb::get, 403},
      {"a rebinding name for the client", "/quorapp.js", "localhost.evil.example:" + n, test::http::verb::get, 403},
      {"another port", "/", "127.0.0.1:1", test::http::verb::get, 403},
      {"no port", "/", "127.0.0.1", test::http::verb::get, 403},
      {"no host", "/", "", test::http::verb::get, 403},
  };
  for (const auto& c : cases) {
    auto response = test::HttpRequest(agent.Port(), c.target, c.host, c.verb);
    EXPECT_EQ(response.result_int(), c.status) << c.name;
  }
  if (assets::Find("/quorapp.js")) {
    std::string client = test::HttpRequest(agent.Port(), "/quorapp.js", own).body();
    test::ProcessResult typelib = test::RunProcess({test::HostBinary(), "typelib"}, "");
    ASSERT_EQ(typelib.exitCode, 0) << typelib.err;
    EXPECT_EQ(client.find(assets::kTypeLibToken), std::string::npos);
    EXPECT_NE(client.find(typelib.out.substr(0, typelib.out.size() - 1)), std::string::npos);
  }
  EXPECT_EQ(agent.Stop(), 0) << agent.Stderr();
}

TEST_F(AgentTest, HandshakesAreJudgedByHostAndOrigin) {
  home.WriteSettings("PinEntryProgram = \"" + Pinentry(false) +
                     "\"\nAllowedOrigins = [\"https://allowed.example\", \"http://intranet:8080\"]\n");
  const bool approvalsBuilt = ApprovalsAreBuilt();
  AgentProcess agent;
  ASSERT_NE(agent.Port(), 0) << agent.Stderr();
  const std::string n = std::to_string(agent.Port());
  const struct {
    const char* name;
    std::string origin, host;
    int status;
    bool asked;  // the person is asked, and cancels
  } cases[] = {
      {"the agent's own page", Own(agent), "", 101, false},
      {"its own page by name", "http://localhost:" + n, "localhost:" + n, 101, false},
      {"its own page on IPv6", "http://[::1]:" + n, "[::1]:" + n, 101, false},
      {"an allowed origin", "https://allowed.example", "", 101, false},
      {"an allowed origin with a port", "http://intranet:8080", "", 101, false},
      {"a rebinding name", Own(agent), "evil.example:" + n, 403, false},
      {"another port in Host", Own(agent), "127.0.0.1:1", 403, false},
      {"no Origin", "", "", 4403, false},
      {"an opaque origin", "null", "", 4403, false},
      {"an allowed origin, not exactly", "https://allowed.example/", "", 4403, false},
      {"a foreign origin the person refuses", "https://portal.example", "", 4403, true},
      {"the agent's address over https is foreign", "https://127.0.0.1:" + n, "", 4403, true},
  };
  int asked = 0;
  for (const auto& c : cases) {
    Page page(agent.Port());
    EXPECT_EQ(page.Admission(c.origin, c.host), c.status) << c.name;
    asked += c.asked;
    if (approvalsBuilt) {
      EXPECT_EQ(Questions(), asked) << c.name;
    }
    if (c.status == 101) {
      EXPECT_EQ(page.Call(Request(1, "GetLastError"))["result"], 1) << c.name;
    }
  }
  EXPECT_FALSE(trust::IsApproved("https://portal.example"));
  EXPECT_EQ(agent.Stop(), 0) << agent.Stderr();
}

TEST_F(AgentTest, AnApprovalIsAskedOnceAndKeptUntilRevoked) {
  if (!ApprovalsAreBuilt()) GTEST_SKIP() << "the trust store still says: " << kApprovalsNotBuilt;
  // The person takes a while to answer; meanwhile every other page is served.
  home.WriteSettings("PinEntryProgram = \"" + Pinentry(true, 3) + "\"\n");
  AgentProcess agent;
  ASSERT_NE(agent.Port(), 0) << agent.Stderr();
  const std::string origin = "https://portal.example";
  std::atomic<int> answered{0};
  int status[2] = {0, 0};
  std::vector<std::thread> waiting;
  for (int i = 0; i < 2; ++i)
    waiting.emplace_back([&, i] {
      Page page(agent.Port());
      status[i] = page.Open(origin);
      ++answered;
      if (status[i] == 101) {
        EXPECT_EQ(page.Call(Request(1, "GetLastError"))["result"], 1);
      }
    });
  {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Page own(agent.Port());
    ASSERT_EQ(own.Open(Own(agent)), 101);
    EXPECT_EQ(own.Call(Request(1, "GetLastError"))["result"], 1);
    EXPECT_EQ(answered.load(), 0) << "the question was answered before the other page was served";
  }
  for (std::thread& t : waiting) t.join();
  EXPECT_EQ(status[0], 101);
  EXPECT_EQ(status[1], 101);
  EXPECT_EQ(Questions(), 1) << "two handshakes of one origin share one question";
  EXPECT_TRUE(trust::IsApproved(origin));

  EXPECT_EQ(Page(agent.Port()).Open(origin), 101);
  EXPECT_EQ(Questions(), 1);

  std::string why;
  ASSERT_TRUE(trust::Revoke(origin, &why)) << why;
  EXPECT_EQ(Page(agent.Port()).Open(origin), 101);
  EXPECT_EQ(Questions(), 2) << "a revoked origin is asked about again";
  EXPECT_EQ(agent.Stop(), 0) << agent.Stderr();
}

// A crowd of unknown origins at once: the fake pinentry notes its starts, its ends and, at
// each question, how many of it run. One question at a time; eight origins wait, the rest
// are refused without one; a refusal holds until it is revoked.
TEST_F(AgentTest, UnknownOriginsAreAskedOneAtATimeAndTheirRefusalsKept) {
  if (!ApprovalsAreBuilt()) GTEST_SKIP() << "the trust store still says: " << kApprovalsNotBuilt;
  constexpr double kAnswerSeconds = 1.5;
  const std::filesystem::path starts = home.Root() / "starts", times = home.Root() / "times";
  env.Set("FAKE_PINENTRY_ANSWER", "cancel");
  env.Set("FAKE_PINENTRY_DELAY", std::to_string(kAnswerSeconds));
  env.Set("FAKE_PINENTRY_STARTS", starts.string());
  env.Set("FAKE_PINENTRY_ENDS", (home.Root() / "ends").string());
  env.Set("FAKE_PINENTRY_TIMES", times.string());
  home.WriteSettings("PinEntryProgram = \"" QUORAPP_FAKE_PINENTRY "\"\n");
  AgentProcess agent;
  ASSERT_NE(agent.Port(), 0) << agent.Stderr();
  auto lines = [](const std::filesystem::path& file, const std::string& prefix) {
    std::ifstream in(file);
    std::vector<std::string> found;
    for (std::string line; std::getline(in, line);)
      if (line.starts_with(prefix)) found.push_back(line.substr(prefix.size()));
    return found;
  };
  auto origins = [](const std::vector<std::string>& args) {
    std::vector<std::string> all = {test::HostBinary(), "origins"};
    all.insert(all.end(), args.begin(), args.end());
    return test::RunProcess(all, "");
  };

  constexpr int kOrigins = 100;
  constexpr std::size_t kWaiting = 8;
  std::vector<int> status(kOrigins, 0);
  std::vector<std::chrono::system_clock::time_point> answeredAt(kOrigins);
  std::vector<std::thread> crowd;
  for (int i = 0; i < kOrigins; ++i)
    crowd.emplace_back([&, i] {
      status[i] = Page(agent.Port()).Admission("https://site" + std::to_string(i) + ".example");
      answeredAt[i] = std::chrono::system_clock::now();
    });
  {
    // Meanwhile the agent's own page is served.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Page own(agent.Port());
    ASSERT_EQ(own.Open(Own(agent)), 101);
    EXPECT_EQ(own.Call(Request(1, "GetLastError"))["result"], 1);
  }
  for (std::thread& t : crowd) t.join();
  EXPECT_EQ(std::count(status.begin(), status.end(), 4403), kOrigins);
  ASSERT_EQ(lines(starts, "").size(), kWaiting) << "only the origins that could wait were asked";
  for (const std::string& running : lines(times, "RUNNING ")) EXPECT_EQ(running, "1") << "questions overlapped";
  // Those left unasked were refused before the first question was answered.
  double firstQuestion = std::stod(lines(times, "QUESTION ").front());
  std::sort(answeredAt.begin(), answeredAt.end());
  double lastUnasked = std::chrono::duration<double>(answeredAt[kOrigins - kWaiting - 1].time_since_epoch()).count();
  EXPECT_LT(lastUnasked, firstQuestion + kAnswerSeconds);

  // The refused ones are listed; the unasked ones are not.
  auto listed = origins({"list"});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  std::vector<std::string> refused;
  std::istringstream text(listed.out);
  for (std::string line; std::getline(text, line);) {
    ASSERT_TRUE(line.ends_with(" refused")) << line;
    refused.push_back(line.substr(0, line.size() - 8));
  }
  ASSERT_EQ(refused.size(), kWaiting) << listed.out;
  // A second agent that cannot take the port leaves the running one's refusals alone.
  EXPECT_EQ(test::RunProcess({test::HostBinary(), "agent", "--port", std::to_string(agent.Port())}, "").exitCode, 1);
  EXPECT_EQ(origins({"list"}).out, listed.out);

  const std::string again = refused.front();
  EXPECT_EQ(Page(agent.Port()).Admission(again), 4403);
  EXPECT_EQ(lines(starts, "").size(), kWaiting) << "a refused origin was asked again";
  auto revoked = origins({"revoke", again});
  EXPECT_EQ(revoked.exitCode, 0) << revoked.err;
  EXPECT_EQ(origins({"list"}).out.find(again + " refused"), std::string::npos);
  EXPECT_EQ(Page(agent.Port()).Admission(again), 4403);
  EXPECT_EQ(lines(starts, "").size(), kWaiting + 1) << "a revoked refusal is asked again";

  // A stop does not wait for the person: the agent has ended when the last question's
  // answer comes.
  std::thread waiting([&] { Page(agent.Port()).Open(refused.back() + "0"); });
  for (int i = 0; i < 500 && lines(times, "QUESTION ").size() < kWaiting + 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(agent.Stop(), 0) << agent.Stderr();
  waiting.join();
  auto orphaned = lines(times, "ORPHANED ");
  ASSERT_EQ(orphaned.size(), kWaiting + 2);
  EXPECT_EQ(orphaned.back(), "1") << "the agent waited for the answer before it ended";
  EXPECT_EQ(orphaned.front(), "0");
  EXPECT_EQ(origins({"list"}).out, "") << "refusals outlived their agent";
}

// The same requests get the same answers from a page as from a script.
TEST_F(AgentTest, AnswersAreTheScriptHostsAnswers) {
  const std::vector<std::string> requests = {
      R"({"jsonrpc":"2.0","id":1,"method":"GetCureSignMethod"})",
      R"({"jsonrpc":"2.0","id":"two","method":"signmethod","params":["RSA-X"]})",
      R"({"jsonrpc":"2.0","id":3,"method":"GetCureSignMethod"})",
      R"({"jsonrpc":"2.0","method":"CtrlName","params":["a notification gets no answer"]})",
      R"({"jsonrpc":"2.0","id":4,"method":"CtrlName"})",
      R"({"jsonrpc":"2.0","id":5,"method":"CtrlName","params":["签名控件"]})",
      R"({"jsonrpc":"2.0","id":6,"method":"CtrlName"})",
      R"({"jsonrpc":"2.0","id":7,"method":"GetLastErrorMsg","params":[0]})",
      R"({"jsonrpc":"2.0","id":8,"method":"NoSuchMethod"})",
      R"({"jsonrpc":"2.0","id":9,"method":"SignedData","params":["a"]})",
      R"({"jsonrpc":"2.0","id":10,"method":"GetUserInfo","params":["a",9999999999]})",
      R"({"jsonrpc":"2.0","id":11,"method":"ValidateCert","params":["x"]})",
      R"({"jsonrpc":"2.0","id":"why","method":"$lastFailure"})",
      "not json",
      "[1,2]",
      R"({"jsonrpc":"2.0","id":12,"method":"GetLastError"})",
  };
  std::string input;
  for (const std::string& r : requests) input += r + "\n";
  test::ProcessResult script = test::RunProcess({test::HostBinary(), "script"}, input);
  ASSERT_EQ(script.exitCode, 0) << script.err;
  std::vector<json> expected;
  std::istringstream lines(script.out);
  for (std::string line; std::getline(lines, line);) expected.push_back(json::parse(line));
  ASSERT_EQ(expected.size(), requests.size() - 1);

  AgentProcess agent;
  ASSERT_NE(agent.Port(), 0) << agent.Stderr();
  Page page(agent.Port());
  ASSERT_EQ(page.Open(Own(agent)), 101);
  // All sent at once: the agent reads each only once the last is answered.
  for (const std::string& r : requests) ASSERT_TRUE(page.Send(r));
  for (const json& want : expected) {
    std::optional<std::string> got = page.Receive();
    ASSERT_TRUE(got) << "the page was closed: " << page.Ended().message();
    EXPECT_EQ(json::parse(*got), want);
  }
  page.Close();
  EXPECT_EQ(agent.Stop(), 0) << agent.Stderr();
}

// A certificate in PEM with the headers of an encrypted block, through a page, with the
// agent on a terminal nobody types on: OpenSSL's default callback would wait there for a
// pass phrase and hold the page's thread. It is answered at once, and so is what follows.
TEST_F(AgentTest, AnEncryptedPemNeverAsksForAPassPhrase) {
  home.WriteSettings("CertViewerProgram = \"/bin/true\"\n");
  const std::string pem = test::OpensslCertificatePem();
  ASSERT_FALSE(pem.empty());
  AgentProcess agent({"--port", "0"}, {QUORAPP_WITH_TERMINAL});
  ASSERT_NE(agent.Port(), 0) << agent.Stderr();
  Page page(agent.Port());
  ASSERT_EQ(page.Open(Own(agent)), 101);
  ASSERT_TRUE(page.Send(Request(1, "ShowCert", {test::WithEncryptionHeaders(pem)}).dump()));
  ASSERT_TRUE(page.Send(Request(2, "GetCureSignMethod").dump()));
  ASSERT_TRUE(page.Send(Request(3, "GetLastError").dump()));
  for (int id = 1; id <= 3; ++id) {
    std::optional<std::string> got = page.Receive();
    ASSERT_TRUE(got) << "no answer to request " << id << ": " << page.Ended().message();
    json answer = json::parse(*got);
    EXPECT_EQ(answer["id"], id);
    EXPECT_TRUE(answer.contains("result")) << answer;
  }
  page.Close();
  EXPECT_EQ(agent.Stop(), 0) << agent.Stderr();
}

// A frame made by hand: `opcode` with the FIN bit, masked or not.
std::string Frame(unsigned char opcode, const std::string& payload, bool masked) {
  std::string frame;
  frame += static_cast<char>(0x80 | opcode);
  frame += static_cast<char>((masked ? 0x80 : 0) | payload.size());  // short payloads only
  const char mask[4] = {0x11, 0x22, 0x33, 0x44};
  if (masked) frame.append(mask, 4);
  for (std::size_t i = 0; i < payload.size(); ++i)
    frame += masked ? static_cast<char>(payload[i] ^ mask[i % 4]) : payload[i];
  return frame;
}

TEST_F(AgentTest, BadMessagesCloseTheirPageAloneWithTheirCode) {
  AgentProcess agent;
  ASSERT_NE(agent.Port(), 0) << agent.Stderr();
  Page bystander(agent.Port());
  ASSERT_EQ(bystander.Open(Own(agent)), 101);
  const std::string getLastError = Request(1, "GetLastError").dump();
  auto raw = [](std::string bytes) {
    return [bytes](Page& page) {
      boost::system::error_code ec;
      test::net::write(page.Socket(), test::net::buffer(bytes), ec);
    };
  };
  const struct {
    const char* name;
    std::function<void(Page&)> send;
    int code;
  } cases[] = {
      {"a message over 16 MiB", [](Page& page) { page.Send(std::string((16 << 20) + 1, ' ')); }, 1009},
      {"a binary message", [&](Page& page) { page.Send(getLastError, true); }, 1003},
      {"an unmasked frame", raw(Frame(0x1, "{}", false)), 1002},
      {"a reserved opcode", raw(Frame(0x3, "{}", true)), 1002},
      {"text that is not UTF-8", raw(Frame(0x1, "\xff\xfe", true)), 1007},
  };
  for (const auto& c : cases) {
    Page page(agent.Port());
    ASSERT_EQ(page.Open(Own(agent)), 101) << c.name;
    c.send(page);
    EXPECT_FALSE(page.Receive()) << c.name;
    EXPECT_EQ(page.CloseCode(), c.code) << c.name << ": " << page.Ended().message();
    EXPECT_EQ(bystander.Call(Request(1, "GetLastError"))["result"], 1) << "after " << c.name;
  }
  // 16 MiB itself is a request like any other.
  Page largest(agent.Port());
  ASSERT_EQ(largest.Open(Own(agent)), 101);
  std::string padded = getLastError + std::string((16 << 20) - getLastError.size(), ' ');
  ASSERT_TRUE(largest.Send(padded));
  std::optional<std::string> answer = largest.Receive();
  ASSERT_TRUE(answer) << largest.Ended().message();
  EXPECT_EQ(json::parse(*answer)["result"], 1);
  largest.Close();
  bystander.Close();
  EXPECT_EQ(agent.Stop(), 0) << agent.Stderr();
}

TEST_F(AgentTest, The65thPageGets503AndTheOthersGoOn) {
  AgentProcess agent;
  ASSERT_NE(agent.Port(), 0) << agent.Stderr();
  std::vector<std::unique_ptr<Page>> pages;
  for (int i = 0; i < 64; ++i) {
    pages.push_back(std::make_unique<Page>(agent.Port()));
    ASSERT_EQ(pages.back()->Open(Own(agent)), 101) << "page " << i;
  }
  Page extra(agent.Port());
  EXPECT_EQ(extra.Open(Own(agent)), 503);
  for (auto& page : pages) EXPECT_EQ(page->Call(Request(1, "GetLastError"))["result"], 1);
  // A page that goes makes room for the next.
  pages.back()->Close();
  pages.pop_back();
  int status = 0;
  for (int attempt = 0; attempt < 100 && status != 101; ++attempt) {
    Page late(agent.Port());
    status = late.Open(Own(agent));
    if (status != 101) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(status, 101);
  pages.clear();
  EXPECT_EQ(agent.Stop(), 0) << agent.Stderr();
}

class AgentBatchTest : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    // A page names files of its page folder.
    std::filesystem::create_directories(home.Root() / "pages");
    home.WriteSettings("PageFileFolder = \"" + (home.Root() / "pages").string() + "\"\n");
    input = home.Root() / "pages" / "input";
    std::ofstream(input, std::ios::binary) << std::string(4 << 20, 'q');
  }
  // Starts an encrypting batch on the page.
  void StartBatch(Page& page) {
    EXPECT_EQ(page.Call(Request(1, "AddFile", {"input"}))["result"], true);
    EXPECT_EQ(page.Call(Request(2, "EncUpdate", {"MDEyMzQ1Njc4OWFiY2RlZmdoaWprbG1u"}))["result"], true);
  }
  // The batches' outputs, each of which must be whole.
  std::size_t WholeOutputs() {
    std::size_t whole = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(home.Root() / "quorapp", ec)) {
      EXPECT_EQ(std::filesystem::file_size(e.path()), (4u << 20) + 8) << e.path();
      ++whole;
    }
    return whole;
  }
  std::filesystem::path input;
};

TEST_F(AgentBatchTest, APageThatGoesMidBatchLeavesTheAgentServingAndTheBatchEnds) {
  AgentProcess agent;
  ASSERT_NE(agent.Port(), 0) << agent.Stderr();
  for (bool closes : {true, false}) {
    Page page(agent.Port());
    ASSERT_EQ(page.Open(Own(agent)), 101);
    StartBatch(page);
    closes ? page.Close() : page.Drop();
  }
  Page other(agent.Port());
  ASSERT_EQ(other.Open(Own(agent)), 101);
  EXPECT_EQ(other.Call(Request(1, "GetLastError"))["result"], 1);
  other.Close();
  EXPECT_EQ(agent.Stop(), 0) << agent.Stderr();
  EXPECT_EQ(WholeOutputs(), 2u);
}

TEST_F(AgentBatchTest, SignalsStopTheAgentOnceItsBatchesEnd) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
    std::filesystem::remove_all(home.Root() / "quorapp");
    AgentProcess agent;
    ASSERT_NE(agent.Port(), 0) << agent.Stderr();
    Page page(agent.Port());
    ASSERT_EQ(page.Open(Own(agent)), 101);
    StartBatch(page);
    agent.Signal(signal);
    // The agent closes the page as going away; its WorkDone may come first.
    while (std::optional<std::string> event = page.Receive())
      EXPECT_EQ(*event, R"({"jsonrpc":"2.0","method":"WorkDone"})");
    EXPECT_EQ(page.CloseCode(), 1001) << page.Ended().message();
    EXPECT_EQ(agent.Wait(), 0) << agent.Stderr();
    EXPECT_EQ(WholeOutputs(), 1u);
  }
}

TEST_F(AgentTest, APortInUseIsAnError) {
  test::net::io_context ioc;
  test::tcp::acceptor taken(ioc, test::tcp::endpoint(test::net::ip::address_v4::loopback(), 0));
  const std::string port = std::to_string(taken.local_endpoint().port());
  test::ProcessResult given = test::RunProcess({test::HostBinary(), "agent", "--port", port}, "");
  EXPECT_EQ(given.exitCode, 1);
  EXPECT_NE(given.err.find("port " + port), std::string::npos) << given.err;
  home.WriteSettings("AgentPort = " + port + "\n");
  test::ProcessResult set = test::RunProcess({test::HostBinary(), "agent"}, "");
  EXPECT_EQ(set.exitCode, 1);
  EXPECT_NE(set.err.find("port " + port), std::string::npos) << set.err;
}

TEST_F(AgentTest, ArgumentsAreChecked) {
  const std::vector<std::string> bad[] = {
      {"--port"},
      {"--port", "x"},
      {"--port", "65536"},
      {"--port", "-1"},
      {"--port", ""},
      {"--colour"},
      {"--port", "0", "--install-user-service"},
  };
  for (const auto& args : bad) {
    std::vector<std::string> argv = {test::HostBinary(), "agent"};
    argv.insert(argv.end(), args.begin(), args.end());
    test::ProcessResult r = test::RunProcess(argv, "");
    EXPECT_EQ(r.exitCode, 2) << args.back();
    EXPECT_NE(r.err.find("agent:"), std::string::npos) << r.err;
  }
  test::ProcessResult help = test::RunProcess({test::HostBinary(), "agent", "--help"}, "");
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("--install-user-service"), std::string::npos);
}

TEST_F(AgentTest, TheLogNamesMethodsAndOutcomesNeverWhatThePageSent) {
  std::filesystem::create_directories(home.Home() / "qor_log");
  AgentProcess agent;
  ASSERT_NE(agent.Port(), 0) << agent.Stderr();
  Page page(agent.Port());
  ASSERT_EQ(page.Open(Own(agent)), 101);
  EXPECT_TRUE(page.Call(Request(1, "CtrlName", {"secret page text"})).contains("result"));
  EXPECT_EQ(page.Call(Request(2, "secret method name"))["error"]["code"], -32601);
  EXPECT_EQ(page.Call(Request(3, "GetUserInfo", {"secret", "x"}))["error"]["code"], -32602);
  page.Close();
  EXPECT_EQ(agent.Stop(), 0) << agent.Stderr();
  const std::string log = test::ReadText(home.Home() / "qor_log" / "QUORAPPCtrl.log");
  EXPECT_NE(log.find("agent: CtrlName -> ok"), std::string::npos) << log;
  EXPECT_NE(log.find("agent: (no such method) -> error -32601"), std::string::npos) << log;
  EXPECT_NE(log.find("agent: GetUserInfo -> error -32602"), std::string::npos) << log;
  EXPECT_EQ(log.find("secret"), std::string::npos) << log;
}

// The agent does not look for the log's folder on every call, but one made while a page is
// served is written to within about a second.
TEST_F(AgentTest, ALogFolderMadeDuringASessionIsUsedSoonAfter) {
  AgentProcess agent;
  ASSERT_NE(agent.Port(), 0) << agent.Stderr();
  Page page(agent.Port());
  ASSERT_EQ(page.Open(Own(agent)), 101);
  EXPECT_TRUE(page.Call(Request(1, "CtrlName")).contains("result"));
  std::filesystem::create_directories(home.Home() / "qor_log");
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(page.Call(Request(2, "GetLastError"))["result"], 1);
  EXPECT_EQ(page.Call(Request(3, "no such method"))["error"]["code"], -32601);
  page.Close();
  EXPECT_EQ(agent.Stop(), 0) << agent.Stderr();
  const std::string log = test::ReadText(home.Home() / "qor_log" / "QUORAPPCtrl.log");
  EXPECT_NE(log.find("agent: GetLastError -> ok"), std::string::npos) << log;
  EXPECT_NE(log.find("agent: (no such method) -> error -32601"), std::string::npos) << log;
  EXPECT_EQ(log.find("CtrlName"), std::string::npos) << log;
}

}  // namespace
}  // namespace quor::host
