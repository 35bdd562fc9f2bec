#pragma once
// The insertion popup: a small window without caption that shows a line of text over a
// progress bar while a device scan runs. It belongs to the control's thread; every change
// is handed to the presenter there (the control passes it to its hosts, which show it).
#include <cstdint>
#include <functional>
#include <string>

#include "platform/automation/com.h"

namespace quor::control {

class CInsertNotifyDlg {
 public:
  using Presenter = std::function<void(const platform::PopupState&)>;

  // The window, hidden; from now on each change goes to `presenter`.
  void Create(Presenter presenter);
  void DestroyWindow() { m_presenter = nullptr; }

  // Narrow text (code page).
  void SetText(std::string text);
  // The progress bar's position; kept within its range of 0 to 100, as the bar keeps it.
  void SetPos(std::int32_t position);
  void ShowWindow(bool visible);

  const std::string& Text() const { return m_strText; }
  std::int32_t Pos() const { return m_progress; }
  bool IsVisible() const { return m_bVisible; }

 private:
  void Changed();

  std::string m_strText;
  std::int32_t m_progress = 0;
  bool m_bVisible = false;
  Presenter m_presenter;
};

}  // namespace quor::control
