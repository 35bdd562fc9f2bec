#pragma once
// Showing a certificate in the desktop's viewer: the text is written to QUORTempCert.cer in
// the user's private temporary folder and that file is opened with the desktop's handler
// (xdg-open) or the CertViewerProgram setting, which runs on its own.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quor::platform {

inline constexpr const char* kCertFileName = "QUORTempCert.cer";

// True for the text of one X.509 certificate, at most 1 MiB: Base64 of its DER (line breaks
// allowed), or exactly one PEM block named CERTIFICATE, without headers, and nothing but
// white space around it.
bool IsCertificateText(std::string_view text);

// One viewer start a second at most for its owner (each control has one): a page calling
// ShowCert in a loop would otherwise leave a viewer process per call.
class ViewerStartPace {
 public:
  static constexpr std::chrono::seconds kInterval{1};
  // True, and counted as a start, when no start was counted in the last second.
  bool Take();

 private:
  std::mutex m_mutex;
  std::optional<std::chrono::steady_clock::time_point> m_last;
};

// Writes `text` byte for byte to the certificate file (created 0600, never through a link
// found at its name) in $XDG_RUNTIME_DIR when that is the user's own folder of mode 0700,
// else in quorapp-<uid> of $TMPDIR (made 0700, and the user's own, no link), and starts the viewer on it without
// waiting for it; what the viewer does is not looked at. A text that is no certificate, or a
// call `pace` holds back, writes and starts nothing. Throws std::system_error, naming the
// file, when the file cannot be written; the viewer is then not started.
void ShowCertificateText(const std::string& text, ViewerStartPace& pace);

}  // namespace quor::platform
