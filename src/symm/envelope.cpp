#include "symm/envelope.h"

#include <sys/stat.h>

#include <algorithm>
#include <exception>

#include "platform/config/narrow_text.h"
#include "platform/ui/console.h"
#include "symm/symm_cipher.h"

namespace quor::symm {
namespace {

constexpr std::size_t kEnvelopeKeyLength = 32;

bool IsBase64Character(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// The lenient decoder would turn a mistyped key into some other key; refuse it instead.
bool IsWellFormedKey(const std::string& keyText) {
  return keyText.size() == kEnvelopeKeyLength && std::all_of(keyText.begin(), keyText.end(), IsBase64Character);
}

void ReportOpenSettingsFile(const std::filesystem::path& file) {
  const std::string narrowPath = platform::FsPathToNarrow(file.string());
  platform::ShowMessage(platform::WideToNarrow(u"设置文件 ") + narrowPath +
                        platform::WideToNarrow(u" 可被其他用户读取，其中的 EnvelopeKey 不予使用；请执行 chmod 600 ") +
                        narrowPath);
}

}  // namespace

std::optional<platform::SecretString> UsableEnvelopeKey(const platform::Settings& settings) {
  if (!settings.EnvelopeKey || !IsWellFormedKey(settings.EnvelopeKey->Reveal())) return std::nullopt;
  if (!settings.ConfigFile.empty()) {
    struct stat st {};
    if (::stat(settings.ConfigFile.c_str(), &st) != 0) return std::nullopt;
    if (st.st_mode & (S_IRGRP | S_IROTH)) {
      ReportOpenSettingsFile(settings.ConfigFile);
      return std::nullopt;
    }
  }
  return settings.EnvelopeKey;
}

std::string DecBuyEnvelopXml(const std::string& cipherBuyEnvelop) {
  std::optional<platform::SecretString> key;
  try {
    key = UsableEnvelopeKey(*platform::CurrentSettings());
  } catch (const std::exception&) {
    // A malformed settings file: the host reports it when it starts.
    return {};
  }
  if (!key) return {};
  CSymmCipher cipher("T-DES");
  return cipher.DecryptData(key->Reveal(), cipherBuyEnvelop);
}

}  // namespace quor::symm
