#include "control/quorapp_proppage.h"

namespace quor::control {
namespace {

// The caption (string 200) and the size of the page's dialog, in dialog units.
constexpr const char* kCaption = "General";
constexpr int kWidth = 250;
constexpr int kHeight = 62;

}  // namespace

CQuorAppCtrlPropPage::CQuorAppCtrlPropPage() : COlePropertyPage(kCaption, kWidth, kHeight) {}

// The page has no field: the exchange has nothing to move in either direction.
void CQuorAppCtrlPropPage::DoDataExchange(bool) {}

}  // namespace quor::control
