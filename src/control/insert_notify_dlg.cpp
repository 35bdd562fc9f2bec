#include "control/insert_notify_dlg.h"

#include <algorithm>

#include "platform/config/narrow_text.h"

namespace quor::control {

void CInsertNotifyDlg::Create(Presenter presenter) {
  m_presenter = std::move(presenter);
  m_bVisible = false;
}

void CInsertNotifyDlg::SetText(std::string text) {
  m_strText = std::move(text);
  Changed();
}

void CInsertNotifyDlg::SetPos(std::int32_t position) {
  m_progress = std::clamp(position, 0, 100);
  Changed();
}

void CInsertNotifyDlg::ShowWindow(bool visible) {
  m_bVisible = visible;
  Changed();
}

void CInsertNotifyDlg::Changed() {
  if (m_presenter) m_presenter({platform::NarrowToWide(m_strText), m_progress, m_bVisible});
}

}  // namespace quor::control
