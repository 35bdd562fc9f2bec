#include "support/softhsm_token.h"

#include <openssl/x509.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "platform/handles/ossl.h"
#include "support/run_process.h"
#include "support/tools.h"

namespace quor::test {
namespace {

// SOFTHSM2_CONF belongs to the whole process.
bool g_fixtureAlive = false;

std::string CommandLine(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& a : argv) {
    if (!line.empty()) line += ' ';
    line += a.find_first_of(" \"'") == std::string::npos && !a.empty() ? a : "'" + a + "'";
  }
  return line;
}

ProcessResult RunChecked(const std::vector<std::string>& argv,
                         const std::vector<std::pair<std::string, std::string>>& env = {}) {
  ProcessResult r = RunProcess(argv, "", env);
  if (r.exitCode != 0)
    throw std::runtime_error(CommandLine(argv) + "\nexited with " + std::to_string(r.exitCode) + ":\n" + r.out + r.err);
  return r;
}

std::string Trimmed(const std::string& text) {
  auto begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(" \t\r") + 1 - begin);
}

std::set<std::string> FolderNames(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// "softhsm2-util --show-slots" describes each slot, its token's serial number before its
// label; the serial of the token labelled `label`.
std::string SerialOfToken(const std::string& slotsText, const std::string& label) {
  std::istringstream lines(slotsText);
  std::string serial;
  for (std::string line; std::getline(lines, line);) {
    std::string text = Trimmed(line);
    if (text.rfind("Slot ", 0) == 0) serial.clear();
    if (text.rfind("Serial number:", 0) == 0) serial = Trimmed(text.substr(14));
    if (text.rfind("Label:", 0) == 0 && Trimmed(text.substr(6)) == label) return serial;
  }
  throw std::runtime_error("softhsm2-util --show-slots lists no token labelled \"" + label + "\":\n" + slotsText);
}

// An object handed to a command as a file, removed when the command is done with it.
class ScratchFile {
 public:
  ScratchFile(std::filesystem::path path, const unsigned char* bytes, std::size_t size) : m_path(std::move(path)) {
    std::ofstream out(m_path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    if (!out.flush()) throw std::runtime_error("cannot write " + m_path.string());
  }
  ~ScratchFile() {
    std::error_code ec;
    std::filesystem::remove(m_path, ec);
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  std::string Path() const { return m_path.string(); }

 private:
  std::filesystem::path m_path;
};

template <class Encode>
ScratchFile EncodedFile(const std::filesystem::path& path, EVP_PKEY* key, Encode encode) {
  unsigned char* der = nullptr;
  int size = encode(key, &der);
  platform::OsslBytesPtr owned(der);
  if (size <= 0) throw std::runtime_error("cannot encode the key for " + path.string());
  return ScratchFile(path, owned.get(), static_cast<std::size_t>(size));
}

std::vector<std::string> Joined(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

}  // namespace

std::string SoftHsmModulePath() {
  // p11-kit's configuration names the module where the distribution put it; a relative
  // name is inside p11-kit's module folder.
  std::ifstream config(std::filesystem::path(QUOR_P11_MODULE_CONFIGS) / "softhsm2.module");
  for (std::string line; std::getline(config, line);) {
    if (line.rfind("module:", 0) != 0) continue;
    std::filesystem::path named = Trimmed(line.substr(7));
    if (named.is_relative()) named = std::filesystem::path(QUOR_P11_MODULE_PATH) / named;
    if (::access(named.c_str(), R_OK) == 0) return named.string();
  }
  std::vector<std::string> known = {"/usr/lib/softhsm/libsofthsm2.so", "/usr/lib64/softhsm/libsofthsm2.so",
                                    "/usr/lib64/pkcs11/libsofthsm2.so", "/usr/local/lib/softhsm/libsofthsm2.so"};
  if (*QUOR_LIBRARY_ARCHITECTURE)
    known.insert(known.begin(), std::string("/usr/lib/") + QUOR_LIBRARY_ARCHITECTURE + "/softhsm/libsofthsm2.so");
  for (const std::string& path : known)
    if (::access(path.c_str(), R_OK) == 0) return path;
  return "";
}

std::string SoftHsmMissing() {
  for (const char* program : {"softhsm2-util", "pkcs11-tool"})
    if (ProgramOnPath(program) == program) return std::string(program) + " is not installed";
  if (SoftHsmModulePath().empty()) return "the SoftHSM2 module libsofthsm2.so is not installed";
  if (::access(QUOR_P11_SET_USAGE, X_OK) != 0) return std::string(QUOR_P11_SET_USAGE) + " is not built";
  return "";
}

SoftHsmTokens::SoftHsmTokens() : m_module(SoftHsmModulePath()) {
  if (g_fixtureAlive) throw std::runtime_error("one SoftHsmTokens at a time: SOFTHSM2_CONF is the whole process's");
  if (m_module.empty()) throw std::runtime_error(SoftHsmMissing());
  std::string pattern = (std::filesystem::temp_directory_path() / "quorapp-softhsm-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder from " + pattern);
  m_root = pattern;
  try {
    std::filesystem::create_directory(TokenFolder());
    std::filesystem::create_directory(m_root / "removed");
    std::filesystem::create_directory(m_root / "objects");
    std::ofstream conf(ConfigFile(), std::ios::trunc);
    conf << "directories.tokendir = " << TokenFolder().string() << "\n"
         << "objectstore.backend = file\n"
         << "log.level = ERROR\n";
    if (!conf.flush()) throw std::runtime_error("cannot write " + ConfigFile().string());
  } catch (...) {
    std::error_code ec;
    std::filesystem::remove_all(m_root, ec);
    throw;
  }
  m_conf.Set("SOFTHSM2_CONF", ConfigFile());
  g_fixtureAlive = true;
}

SoftHsmTokens::~SoftHsmTokens() {
  m_conf.Restore();
  std::error_code ec;
  std::filesystem::remove_all(m_root, ec);
  g_fixtureAlive = false;
}

void SoftHsmTokens::InitToken(const std::string& label, const std::string& userPin, const std::string& soPin) {
  if (m_tokens.count(label)) throw std::runtime_error("a token labelled \"" + label + "\" was made already");
  std::set<std::string> before = FolderNames(TokenFolder());
  std::string util = ProgramOnPath("softhsm2-util");
  RunChecked({util, "--init-token", "--free", "--label", label, "--pin", userPin, "--so-pin", soPin});
  std::set<std::string> added;
  for (const std::string& name : FolderNames(TokenFolder()))
    if (!before.count(name)) added.insert(name);
  if (added.size() != 1)
    throw std::runtime_error("initialising token \"" + label + "\" added " + std::to_string(added.size()) +
                             " folders to " + TokenFolder().string() + " instead of one");
  std::string serial = SerialOfToken(RunChecked({util, "--show-slots"}).out, label);
  m_tokens[label] = Token{userPin, serial, *added.begin()};
}

void SoftHsmTokens::PutCertificate(const std::string& token, const std::vector<std::uint8_t>& der,
                                   const std::string& idHex, const std::string& label) {
  ScratchFile file(m_root / "objects" / "cert.der", der.data(), der.size());
  Pkcs11Tool(token, {"--write-object", file.Path(), "--type", "cert", "--id", idHex, "--label", label});
}

void SoftHsmTokens::PutPrivateKey(const std::string& token, EVP_PKEY* key, const std::string& idHex,
                                  const std::string& label, KeyUsage usage, bool alwaysAuthenticate) {
  {
    ScratchFile file = EncodedFile(m_root / "objects" / "privkey.der", key, i2d_PrivateKey);
    std::vector<std::string> args = {"--write-object", file.Path(), "--type",  "privkey",
                                     "--id",           idHex,       "--label", label};
    // Seen only after a login and never read out, as a card's keys are.
    args.insert(args.end(), {"--private", "--sensitive"});
    if (alwaysAuthenticate) args.push_back("--always-auth");
    Pkcs11Tool(token, args);
  }
  if (usage == KeyUsage::Signature)
    SetUsage(token, "privkey", idHex, {"sign=1", "decrypt=0", "unwrap=0"});
  else
    SetUsage(token, "privkey", idHex, {"sign=1", "decrypt=1", "unwrap=1"});
}

void SoftHsmTokens::PutPublicKey(const std::string& token, EVP_PKEY* key, const std::string& idHex,
                                 const std::string& label, KeyUsage usage) {
  {
    ScratchFile file = EncodedFile(m_root / "objects" / "pubkey.der", key, i2d_PUBKEY);
    Pkcs11Tool(token, {"--write-object", file.Path(), "--type", "pubkey", "--id", idHex, "--label", label});
  }
  if (usage == KeyUsage::Signature)
    SetUsage(token, "pubkey", idHex, {"verify=1", "encrypt=0", "wrap=0"});
  else
    SetUsage(token, "pubkey", idHex, {"verify=1", "encrypt=1", "wrap=1"});
}

void SoftHsmTokens::RemoveToken(const std::string& label) {
  Token& t = Find(label);
  if (t.removed) throw std::runtime_error("token \"" + label + "\" is removed already");
  std::filesystem::rename(TokenFolder() / t.folder, m_root / "removed" / t.folder);
  t.removed = true;
}

void SoftHsmTokens::RestoreToken(const std::string& label) {
  Token& t = Find(label);
  if (!t.removed) throw std::runtime_error("token \"" + label + "\" is not removed");
  std::filesystem::rename(m_root / "removed" / t.folder, TokenFolder() / t.folder);
  t.removed = false;
}

std::string SoftHsmTokens::Serial(const std::string& label) const { return Find(label).serial; }

const SoftHsmTokens::Token& SoftHsmTokens::Find(const std::string& label) const {
  auto it = m_tokens.find(label);
  if (it == m_tokens.end()) throw std::runtime_error("no token labelled \"" + label + "\" was made");
  return it->second;
}

SoftHsmTokens::Token& SoftHsmTokens::Find(const std::string& label) {
  return const_cast<Token&>(std::as_const(*this).Find(label));
}

void SoftHsmTokens::Pkcs11Tool(const std::string& token, const std::vector<std::string>& args) {
  RunChecked(Joined({ProgramOnPath("pkcs11-tool"), "--module", m_module, "--token-label", token, "--login", "--pin",
                     Find(token).userPin},
                    args));
}

void SoftHsmTokens::SetUsage(const std::string& token, const std::string& kind, const std::string& idHex,
                             const std::vector<std::string>& usages) {
  RunChecked(Joined({QUOR_P11_SET_USAGE, m_module, token, kind, idHex}, usages), {{"PKCS11_PIN", Find(token).userPin}});
}

}  // namespace quor::test
