#include "control/quorapp_ctrl.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "control/device_scan.h"
#include "control/shared_state.h"
#include "core/text_convert.h"
#include "platform/config/narrow_text.h"
#include "platform/os/sysinfo.h"
#include "platform/ui/cert_viewer.h"
#include "platform/ui/message_box.h"
#include "tsa/time_envelope.h"

namespace quor::control {

namespace {

// How long a removal waits on the control's thread before it is told, so that a key's
// certificates have left the store when the page asks again.
constexpr auto kRemovalPause = std::chrono::milliseconds(800);

}  // namespace

CQuorAppCtrlCtrl::CQuorAppCtrlCtrl() {
  // CertID methods work before the page asks for the list.
  m_engine.m_userList.BuildOnFirstLookup();
  m_dlgInsert.SetText(platform::WideToNarrow(u"有智能卡插入"));
  m_dlgInsert.Create([this](const platform::PopupState& state) { ShowPopup(state); });
  m_dlgInsert.SetPos(0);
}

CQuorAppCtrlCtrl::~CQuorAppCtrlCtrl() { m_dlgInsert.DestroyWindow(); }

int CQuorAppCtrlCtrl::OnCreate() {
  if (COleControl::OnCreate() == -1) return -1;
  platform::OsVersionInfo version;
  if (platform::GetVersionEx(version) && (version.dwMajorVersion & 0xFF) >= 5) RegisterDeviceInterface();
  return 0;
}

void CQuorAppCtrlCtrl::RegisterDeviceInterface() {
  if (m_hDevNotify) return;
  platform::WindowHandle hCtrlWnd = GetSafeHwnd();
  if (hCtrlWnd == platform::kNoWindow) hCtrlWnd = GetSafeHwnd();
  if (hCtrlWnd == platform::kNoWindow) {
    platform::MessageBox("GetSafeHwnd Again,hCtrlWnd == NULL");
    return;
  }
  DoRegisterDeviceInterface(hCtrlWnd, platform::GUID_DEVINTERFACE_USB_DEVICE, m_hDevNotify);
}

bool CQuorAppCtrlCtrl::DoRegisterDeviceInterface(platform::WindowHandle hRecipient, const platform::GUID& classGuid,
                                                 platform::HDEVNOTIFY& hDevNotify) {
  platform::DEV_BROADCAST_DEVICEINTERFACE filter;
  std::memset(&filter, 0, sizeof filter);
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = platform::DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = classGuid;
  int error = 0;
  hDevNotify = platform::RegisterDeviceNotification(hRecipient, filter, platform::DEVICE_NOTIFY_WINDOW_HANDLE, &error);
  if (!hDevNotify) {
    // Every control of the process meets the same failure (each page of the agent has one):
    // the person is told once.
    static std::atomic_flag told = ATOMIC_FLAG_INIT;
    if (told.test_and_set()) return false;
    char text[64];
    std::snprintf(text, sizeof text, "RegisterDeviceNotification failed.ErrCode:%d\n", error);
    platform::MessageBox(text, platform::WideToNarrow(u"即插即用控件"));
    return false;
  }
  return true;
}

std::intptr_t CQuorAppCtrlCtrl::OnDeviceChange(std::uintptr_t nEventType) {
  switch (nEventType) {
    case platform::DBT_DEVICEARRIVAL: StartDeviceScan(*this); break;
    case platform::DBT_DEVICEREMOVECOMPLETE:
      std::this_thread::sleep_for(kRemovalPause);
      FireEvent(DISPID_OnUSBKeyChange);
      break;
    case DEVEVT_USERLIST_CHANGED: FireEvent(DISPID_OnUSBKeyChange); break;
    default: break;
  }
  return 1;
}

void CQuorAppCtrlCtrl::OnInsertNotify(std::uintptr_t change, std::intptr_t position) {
  switch (change) {
    case POPUP_SHOW: m_dlgInsert.ShowWindow(true); break;
    case POPUP_HIDE: m_dlgInsert.ShowWindow(false); break;
    case POPUP_SCAN_TEXT: m_dlgInsert.SetText(ScanPopupText()); break;
    case POPUP_POS: m_dlgInsert.SetPos(static_cast<std::int32_t>(position)); break;
    default: break;
  }
}

void CQuorAppCtrlCtrl::ScanStarting() {
  AddRef();
  ++m_nScans;
}

void CQuorAppCtrlCtrl::ScanEnding() {
  // Without a window (it cannot go while the scan holds the control) the scan hands back
  // its reference itself.
  if (!platform::PostMessage(GetSafeHwnd(), WM_DEVICE_SCAN_ENDED, 0, 0)) ScanEnded();
}

void CQuorAppCtrlCtrl::ScanEnded() {
  --m_nScans;
  Release();  // may be the last: nothing of the control is touched after it
}

void CQuorAppCtrlCtrl::DoPropExchange(platform::CPropExchange& px) {
  std::uint32_t version = 0x10000;
  px.ExchangeVersion(version, 0x10000);
  px.PX_String("SignMethod", SignMethod, "RSA-SHA1");
  px.PX_String("EncryptMethod", EncryptMethod, "T-DES");
  px.PX_Short("width", width, 145);
  px.PX_Short("height", height, 40);
  px.PX_Short("CertIdFlag", CertIdFlag, 0);
  px.PX_String("CertIdFlagEx", CertIdFlagEx, "");
  m_engine.m_nCertIdFlag = CertIdFlag;
  m_engine.m_strCertIdFlagEx = CertIdFlagEx;
  m_engine.m_strEncryptMethod = EncryptMethod;
  m_engine.m_strSignMethod = SignMethod;
}

std::intptr_t CQuorAppCtrlCtrl::WindowProc(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
  switch (msg) {
    case WM_WORKER_NOTIFY: OnWorkerNotify(wParam, lParam); break;
    case platform::WM_DEVICECHANGE: return OnDeviceChange(wParam);
    case WM_INSERT_NOTIFY: OnInsertNotify(wParam, lParam); break;
    case WM_DEVICE_SCAN_ENDED: ScanEnded(); break;
    default: break;
  }
  return 0;
}

void CQuorAppCtrlCtrl::OnWorkerNotify(std::uintptr_t code, std::intptr_t value) {
  switch (code) {
    case WORKER_SIGN_ENDED:
    case WORKER_ENC_ENDED:
      if (value == 0) FireEvent(DISPID_WorkDone);
      if (auto failure = m_engine.TakeBatchFailure())
        m_lastFailure = platform::CallFailure{std::move(failure->code), std::move(failure->message),
                                              code == WORKER_SIGN_ENDED ? "SignUpdate" : "EncUpdate"};
      break;
    case WORKER_PROGRESS: m_nProgress = static_cast<std::int32_t>(value); break;
    default: break;
  }
}

std::string CQuorAppCtrlCtrl::GetUserList() {
  // Not between a device scan's rebuild and its comparison with what the page last got.
  auto lock = m_engine.m_userList.Lock();
  std::string text = m_engine.BuildUserList();
  SetLastUserList(text);
  return text;
}

std::string CQuorAppCtrlCtrl::ExportUserCert(const std::string& CertID) { return m_engine.ExportUserCert(CertID); }

std::string CQuorAppCtrlCtrl::GetUserInfo(const std::string& Cert, std::int16_t Type) {
  return m_engine.GetUserInfo(Cert, Type);
}

std::string CQuorAppCtrlCtrl::GetUserInfoByOid(const std::string& Cert, const std::string& Oid) {
  return m_engine.GetUserInfoByOid(Cert, Oid);
}

bool CQuorAppCtrlCtrl::ValidateCert(const std::string& Cert) { return m_engine.ValidateCert(Cert); }

std::string CQuorAppCtrlCtrl::SignedData(const std::string& CertID, const std::string& InData) {
  return m_engine.SignedData(CertID, InData);
}

std::string CQuorAppCtrlCtrl::SignedFile(const std::string& CertID, const std::string& InFile) {
  return m_engine.SignedFile(CertID, InFile);
}

bool CQuorAppCtrlCtrl::VerifySignedData(const std::string& Cert, const std::string& InData,
                                        const std::string& SignValue) {
  return m_engine.VerifySignedData(Cert, InData, SignValue);
}

bool CQuorAppCtrlCtrl::VerifySignedFile(const std::string& Cert, const std::string& InFile,
                                        const std::string& SignValue) {
  return m_engine.VerifySignedFile(Cert, InFile, SignValue);
}

std::string CQuorAppCtrlCtrl::EncryptData(const std::string& SymmKey, const std::string& InData) {
  return m_engine.EncryptData(SymmKey, InData);
}

std::string CQuorAppCtrlCtrl::DecryptData(const std::string& SymmKey, const std::string& InData) {
  return m_engine.DecryptData(SymmKey, InData);
}

bool CQuorAppCtrlCtrl::EncryptFile(const std::string& SymmKey, const std::string& InFile, const std::string& OutFile) {
  return m_engine.EncryptFile(SymmKey, InFile, OutFile);
}

bool CQuorAppCtrlCtrl::DecryptFile(const std::string& SymmKey, const std::string& InFile, const std::string& OutFile) {
  return m_engine.DecryptFile(SymmKey, InFile, OutFile);
}

std::string CQuorAppCtrlCtrl::PubKeyEnc(const std::string& Cert, const std::string& InData) {
  return m_engine.PubKeyEnc(Cert, InData);
}

std::string CQuorAppCtrlCtrl::PriKeyDec(const std::string& CertID, const std::string& InData) {
  return m_engine.PriKeyDec(CertID, InData);
}

std::int16_t CQuorAppCtrlCtrl::GetLastError() { return m_engine.GetLastError(); }

std::string CQuorAppCtrlCtrl::GetLastErrorMsg(std::int16_t ErrCode) { return m_engine.GetLastErrorMsg(ErrCode); }

void CQuorAppCtrlCtrl::test() { m_engine.test(); }

std::string CQuorAppCtrlCtrl::SecertSegment(const std::string& Secert, std::int16_t m, std::int16_t n, std::int16_t k) {
  return m_engine.SecertSegment(Secert, m, n, k);
}

std::string CQuorAppCtrlCtrl::GenRandom(std::int16_t len) {
  if (len < 1) return {};
  return m_engine.GenRandom(len);
}

std::int16_t CQuorAppCtrlCtrl::CheckSupport() { return m_engine.CheckSupport(); }

bool CQuorAppCtrlCtrl::AddFile(const std::string& FilePath) { return m_engine.AddFile(FilePath); }

bool CQuorAppCtrlCtrl::AddString(const std::string& InData) { return m_engine.AddString(InData); }

std::int16_t CQuorAppCtrlCtrl::GetProgress() {
  return static_cast<std::int16_t>(static_cast<std::uint32_t>(m_nProgress) & 0xFFFF);
}

std::string CQuorAppCtrlCtrl::GetFileEncPath(std::int16_t index) {
  if (index < 0) return {};
  return m_engine.GetFileEncPath(index);
}

std::int32_t CQuorAppCtrlCtrl::GetFileEncSize(std::int16_t index) {
  // The engine refuses a negative index and says why.
  return m_engine.GetFileEncSize(index);
}

std::string CQuorAppCtrlCtrl::GetTotalSign() { return m_engine.GetTotalSign(m_strBatchCertID); }

std::string CQuorAppCtrlCtrl::GetEncString(std::int16_t index) {
  if (index < 0) return {};
  return m_engine.GetEncString(index);
}

std::string CQuorAppCtrlCtrl::GetTsReq() { return m_engine.GetTsReq(m_strBatchCertID); }

void CQuorAppCtrlCtrl::Clear() {
  m_engine.Clear();
  m_nProgress = 0;
}

void CQuorAppCtrlCtrl::AllWorkDone() { FireEvent(DISPID_AllWorkDone); }

void CQuorAppCtrlCtrl::TakeBatchCertID(const std::string& CertID) { m_strBatchCertID = CertID; }

bool CQuorAppCtrlCtrl::SignUpdate(const std::string& CertID) { return m_engine.SignUpdate(CertID, GetSafeHwnd()); }

bool CQuorAppCtrlCtrl::EncUpdate(const std::string& Key) { return m_engine.EncUpdate(Key, GetSafeHwnd()); }

std::int16_t CQuorAppCtrlCtrl::GetFileEncCount() { return m_engine.GetFileEncCount(); }

std::int16_t CQuorAppCtrlCtrl::GetEncStringCount() { return m_engine.GetEncStringCount(); }

std::string CQuorAppCtrlCtrl::GetCureSignMethod() { return SignMethod; }

std::string CQuorAppCtrlCtrl::GetCureEncryptMethod() { return EncryptMethod; }

std::string CQuorAppCtrlCtrl::DecBuyEnvelopXml(const std::string& CipherBuyEnvelop) {
  return m_engine.DecBuyEnvelopXml(CipherBuyEnvelop);
}

std::string CQuorAppCtrlCtrl::ExportExChangeUserCert(const std::string& CertID) {
  return m_engine.ExportExChangeUserCert(CertID);
}

std::string CQuorAppCtrlCtrl::SecertRecovery(const std::string& Seg) { return m_engine.SecertRecovery(Seg); }

std::string CQuorAppCtrlCtrl::GB2312ToUTF8(const std::string& String) {
  std::string text = String;
  core::AnsiToUtf8(text);
  return text;
}

std::string CQuorAppCtrlCtrl::GetTSResponse() { return m_engine.GetTSResponse(m_strBatchCertID); }

// The time-released envelope has no engine operation of its own: it is the engine's
// public-key encryption of the envelope text, and its decryption followed by the release test.
// The engine refuses an over-long Cert or CertID; an empty decryption has no separator.
std::string CQuorAppCtrlCtrl::PriKeyDec2(const std::string& CertID, const std::string& InData) {
  return tsa::OpenTimeEnvelope(m_engine.PriKeyDec(CertID, InData), &tsa::CTsClient::RequestTimeStamp);
}

std::string CQuorAppCtrlCtrl::PubKeyEnc2(const std::string& Cert, const std::string& Key, const std::string& Time) {
  auto plaintext = tsa::TimeEnvelopePlaintext(Key, Time);
  return plaintext ? m_engine.PubKeyEnc(Cert, *plaintext) : std::string();
}

std::string CQuorAppCtrlCtrl::DecodeTSRESPInfo(const std::string& Response, std::int16_t Type) {
  return m_engine.DecodeTSRESPInfo(Response, Type);
}

std::string CQuorAppCtrlCtrl::signedDataXML(const std::string& CertID, const std::string& sInDataXML) {
  return m_engine.signedDataXML(CertID, sInDataXML);
}

bool CQuorAppCtrlCtrl::verifySignedDataXML(const std::string& sInDataXML) {
  return m_engine.verifySignedDataXML(sInDataXML);
}

std::string CQuorAppCtrlCtrl::getXMLSignatureInfo(const std::string& sInDataXML, std::int16_t Type) {
  return m_engine.getXMLSignatureInfo(sInDataXML, Type);
}

// A file that cannot be written leaves as an exception, which the dispatch layer hands to
// the script as the automation exception.
void CQuorAppCtrlCtrl::ShowCert(const std::string& strCert) { platform::ShowCertificateText(strCert, m_viewerPace); }

}  // namespace quor::control
