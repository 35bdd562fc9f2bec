#include "cert/key_use_question.h"

#include <chrono>

#include "platform/config/narrow_text.h"
#include "platform/config/settings.h"
#include "platform/crypto/software_provider.h"
#include "platform/os/failure.h"
#include "platform/text/codepage.h"
#include "platform/ui/console.h"
#include "platform/ui/page_context.h"
#include "platform/ui/pinentry.h"
#include "platform/ui/prompt_observer.h"
#include "platform/ui/prompt_pauses.h"

namespace quor::cert {
namespace {

constexpr std::chrono::minutes kAnswerTimeout{2};
constexpr std::size_t kShownCharacters = 200;
// Pages whose question the person refused wait before their next one.
platform::PromptPauses& RefusalPauses() {
  static platform::PromptPauses pauses(std::chrono::seconds(5));
  return pauses;
}

bool AsksFor(const CUserCert& entry) {
  const std::string& mode = platform::CurrentSettings()->ConfirmKeyUse;
  if (mode == "always") return true;
  return mode == "software" && platform::NarrowToWide(entry.m_strProvName) == platform::crypto::SoftwareProviderName();
}

// Narrow text as UTF-8 of at most `most` characters, each control character a space, so
// that nothing a page sends or names can pass for the question's own lines.
std::string Printable(std::string_view narrow, std::size_t most) {
  std::u16string wide = platform::NarrowToWide(narrow);
  std::u16string shown;
  std::size_t i = 0;
  for (std::size_t characters = 0; i < wide.size() && characters < most; ++i, ++characters) {
    char16_t c = wide[i];
    bool control = c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029;
    shown += control ? u' ' : c;
    // A pair of surrogates is one character.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < wide.size()) shown += wide[++i];
  }
  return platform::WideToUtf8(shown) + (i < wide.size() ? "..." : "");
}

std::string KeyUseQuestion(const std::string& origin, const CUserCert& entry, const std::string& what,
                           std::string_view text) {
  constexpr std::size_t kWhole = std::string::npos;
  std::string question = "The page " + origin + " asks to " + Printable(what, kWhole) + " with the key \"" +
                         Printable(entry.m_strContainerName, kWhole) + "\".";
  if (!text.empty()) question += "\n\nThe text begins:\n" + Printable(text, kShownCharacters);
  return question;
}

}  // namespace

bool KeyUseAllowed(const CUserCert& entry, const std::string& what, std::string_view text) {
  const platform::PageContext& page = platform::CurrentPageContext();
  const std::string& origin = page.origin;
  if (origin.empty() || !AsksFor(entry)) return true;
  const void* caller = page.caller;
  RefusalPauses().WaitOut(caller);
  std::string problem;
  platform::Confirmation answer;
  {
    platform::OpenPrompt open("confirm");
    answer = platform::ConfirmWithPinEntry(platform::CurrentSettings()->PinEntryProgram,
                                           KeyUseQuestion(origin, entry, what, text), kAnswerTimeout, &problem);
  }
  switch (answer) {
    case platform::Confirmation::Allowed: return true;
    case platform::Confirmation::Denied:
      RefusalPauses().Start(caller);
      platform::NoteFailure("cancelled", "The person did not let " + origin + " " + what + ".");
      return false;
    case platform::Confirmation::Failed: break;
  }
  platform::ShowMessage("Whether " + origin + " may use a key could not be asked: " + problem);
  platform::NoteFailure("failed", "Whether the page may " + what + " could not be asked: " + problem);
  return false;
}

}  // namespace quor::cert
