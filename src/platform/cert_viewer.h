#pragma once
// Showing a certificate in the desktop's viewer: the text is written to QUORTempCert.cer in
// the user's private temporary folder and that file is opened with the desktop's handler
// (xdg-open) or the CertViewerProgram setting, which runs on its own.
#include <string>
#include <string_view>

namespace quor::platform {

inline constexpr const char* kCertFileName = "QUORTempCert.cer";

// True for the text of one X.509 certificate: Base64 of its DER (line breaks allowed) or PEM.
bool IsCertificateText(std::string_view text);

// Writes `text` byte for byte to the certificate file (created 0600, never through a link
// found at its name) in $XDG_RUNTIME_DIR when that is the user's own folder of mode 0700,
// else in quorapp-<uid> of $TMPDIR (made 0700, and the user's own, no link), and starts the viewer on it without
// waiting for it; what the viewer does is not looked at. A text that is no certificate writes and starts nothing.
// Throws std::system_error, naming the file, when the file cannot be written; the viewer is then not started.
void ShowCertificateText(const std::string& text);

}  // namespace quor::platform
