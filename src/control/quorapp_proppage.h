#pragma once
// The control's one property page, "General": it shows no field and so edits no property.
#include "platform/automation/prop_page.h"

namespace quor::control {

class CQuorAppCtrlPropPage : public platform::COlePropertyPage {
 public:
  CQuorAppCtrlPropPage();

 protected:
  void DoDataExchange(bool saving) override;
};

}  // namespace quor::control
