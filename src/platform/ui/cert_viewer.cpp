#include "platform/ui/cert_viewer.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/config/settings.h"
#include "platform/files/temp_output.h"
#include "platform/handles/ossl.h"
#include "platform/os/child_process.h"
#include "platform/os/file_handle.h"

namespace quor::platform {
namespace {

// Far more than any certificate; a bound on the work done for a text that is none.
constexpr std::size_t kMaxCertText = 1024 * 1024;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

bool IsDerCertificate(const std::vector<unsigned char>& der) {
  const unsigned char* p = der.data();
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  return cert && p == der.data() + der.size();
}

// Base64 of the standard alphabet with its padding, in lines of any length.
bool IsBase64Certificate(std::string_view text) {
  std::string joined;
  for (char c : text)
    if (c != '\r' && c != '\n') joined.push_back(c);
  if (joined.empty() || joined.size() % 4 != 0) return false;
  std::size_t pads = 0;
  for (std::size_t i = 0; i < joined.size(); ++i) {
    const char c = joined[i];
    const bool letter =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (c == '=' && i + 2 >= joined.size()) {
      ++pads;
      continue;
    }
    if (!letter || pads) return false;
  }
  std::vector<unsigned char> der(joined.size() / 4 * 3);
  int n = EVP_DecodeBlock(der.data(), reinterpret_cast<const unsigned char*>(joined.data()),
                          static_cast<int>(joined.size()));
  if (n < 0 || static_cast<std::size_t>(n) < pads) return false;
  der.resize(static_cast<std::size_t>(n) - pads);
  return IsDerCertificate(der);
}

// One PEM block named CERTIFICATE holding one whole certificate, without headers, and
// nothing but white space after it. The block is read as it stands, never decrypted: a
// private key or a second block beside the certificate would be written out with it.
bool IsPemCertificate(std::string_view text) {
  if (!text.starts_with("-----BEGIN ")) return false;
  BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) return false;
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long length = 0;
  const int read = PEM_read_bio(bio.get(), &name, &header, &data, &length);
  OsslTextPtr nameOwner(name), headerOwner(header);
  OsslBytesPtr dataOwner(data);
  ERR_clear_error();
  if (read != 1 || std::string_view(name) != PEM_STRING_X509 || header[0] != '\0') return false;
  std::vector<unsigned char> der(data, data + length);
  if (!IsDerCertificate(der)) return false;
  char* rest = nullptr;
  long left = BIO_get_mem_data(bio.get(), &rest);
  return left <= 0 || Trim(std::string_view(rest, static_cast<std::size_t>(left))).empty();
}

[[noreturn]] void Fail(int error, const std::filesystem::path& path) {
  throw std::system_error(error, std::generic_category(),
                          "the certificate file " + path.string() + " cannot be written");
}

}  // namespace

bool IsCertificateText(std::string_view text) {
  if (text.size() > kMaxCertText) return false;
  std::string_view body = Trim(text);
  return IsPemCertificate(body) || IsBase64Certificate(body);
}

bool ViewerStartPace::Take() {
  std::lock_guard lock(m_mutex);
  const auto now = std::chrono::steady_clock::now();
  if (m_last && now - *m_last < kInterval) return false;
  m_last = now;
  return true;
}

void ShowCertificateText(const std::string& text, ViewerStartPace& pace) {
  if (!IsCertificateText(text) || !pace.Take()) return;
  std::filesystem::path folderPath;
  UniqueFd folder = OpenSessionFolder(&folderPath);
  if (!folder.Valid()) Fail(errno, folderPath / kCertFileName);
  const std::filesystem::path path = folderPath / kCertFileName;
  // O_NONBLOCK: a FIFO at the name must not hold the control's thread; it is refused below.
  UniqueFd file(::openat(folder.Get(), kCertFileName,
                         O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600));
  if (!file.Valid()) Fail(errno, path);
  struct stat st {};
  if (::fstat(file.Get(), &st) != 0) Fail(errno, path);
  if (!S_ISREG(st.st_mode)) Fail(EINVAL, path);
  // An older file of wider mode, or a umask that took the owner's bits.
  if ((st.st_mode & 07777) != 0600 && ::fchmod(file.Get(), 0600) != 0) Fail(errno, path);
  if (!WriteAll(file.Get(), text)) Fail(errno, path);
  if (!file.Reset()) Fail(errno, path);

  const auto settings = CurrentSettings();
  const std::string program =
      FindProgram(settings->CertViewerProgram.empty() ? "xdg-open" : settings->CertViewerProgram);
  // As with the shell's answer, a viewer that cannot be started leaves the call as it is.
  if (program.empty()) return;
  std::string ignored;
  StartDetached({program, path.string()}, &ignored);
}

}  // namespace quor::platform
