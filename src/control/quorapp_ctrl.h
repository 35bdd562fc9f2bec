#pragma once
// The control a page creates. Each dispatch method converts nothing itself (the dispatch
// layer hands it narrow text, and refuses arguments over the limits the interface declares),
// calls one engine operation and returns its result.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "control/insert_notify_dlg.h"
#include "core/worker_notify.h"
#include "engine/app_engine.h"
#include "platform/automation/dispatch.h"
#include "platform/automation/ole_control.h"
#include "platform/devices/device_notify.h"
#include "platform/ui/cert_viewer.h"

namespace quor::control {

using core::WM_WORKER_NOTIFY;
using core::WORKER_ENC_ENDED;
using core::WORKER_ENC_STARTED;
using core::WORKER_PROGRESS;
using core::WORKER_SIGN_ENDED;
using core::WORKER_SIGN_STARTED;

// Event DISPIDs.
inline constexpr platform::DISPID DISPID_WorkDone = 1;
inline constexpr platform::DISPID DISPID_AllWorkDone = 2;
inline constexpr platform::DISPID DISPID_OnUSBKeyChange = 3;

class CQuorAppCtrlCtrl : public platform::COleControl {
 public:
  CQuorAppCtrlCtrl();
  ~CQuorAppCtrlCtrl() override;

  // Dispatch, through the one interface declaration.
  static const platform::DispatchMap<CQuorAppCtrlCtrl>& DispatchTable();
  platform::HRESULT GetIDOfName(std::u16string_view name, platform::DISPID* dispid) override;
  platform::HRESULT Invoke(platform::DISPID dispid, std::span<const platform::Variant> args, platform::Variant* result,
                           platform::DispError* error) override;
  const platform::TypeLibDesc& TypeLib() override;
  // Batches and device scans both report to the window until they end.
  bool HasPendingWork() override { return m_engine.HasRunningBatches() || m_nScans.load() > 0; }
  platform::HRESULT SetFileScope(std::shared_ptr<platform::FileScope> files) override {
    if (!files) return platform::E_POINTER;
    m_engine.SetFileScope(std::move(files));
    return platform::S_OK;
  }
  std::optional<platform::CallFailure> LastFailure() override { return m_lastFailure; }

  // Properties.
  std::string CtrlName;
  std::int16_t width = 0;
  std::int16_t height = 0;
  std::string SignMethod;
  std::string EncryptMethod;
  std::int16_t CertIdFlag = 0;
  std::string CertIdFlagEx;

  // Methods.
  std::string GetUserList();
  std::string ExportUserCert(const std::string& CertID);
  std::string GetUserInfo(const std::string& Cert, std::int16_t Type);
  std::string GetUserInfoByOid(const std::string& Cert, const std::string& Oid);
  bool ValidateCert(const std::string& Cert);
  std::string SignedData(const std::string& CertID, const std::string& InData);
  std::string SignedFile(const std::string& CertID, const std::string& InFile);
  bool VerifySignedData(const std::string& Cert, const std::string& InData, const std::string& SignValue);
  bool VerifySignedFile(const std::string& Cert, const std::string& InFile, const std::string& SignValue);
  std::string EncryptData(const std::string& SymmKey, const std::string& InData);
  std::string DecryptData(const std::string& SymmKey, const std::string& InData);
  bool EncryptFile(const std::string& SymmKey, const std::string& InFile, const std::string& OutFile);
  bool DecryptFile(const std::string& SymmKey, const std::string& InFile, const std::string& OutFile);
  std::string PubKeyEnc(const std::string& Cert, const std::string& InData);
  std::string PriKeyDec(const std::string& CertID, const std::string& InData);
  std::int16_t GetLastError();
  std::string GetLastErrorMsg(std::int16_t ErrCode);
  void test();
  std::string SecertSegment(const std::string& Secert, std::int16_t m, std::int16_t n, std::int16_t k);
  std::string GenRandom(std::int16_t len);
  std::int16_t CheckSupport();
  bool AddFile(const std::string& FilePath);
  bool AddString(const std::string& InData);
  std::int16_t GetProgress();
  std::string GetFileEncPath(std::int16_t index);
  std::int32_t GetFileEncSize(std::int16_t index);
  std::string GetTotalSign();
  std::string GetEncString(std::int16_t index);
  std::string GetTsReq();
  void Clear();
  void AllWorkDone();
  bool SignUpdate(const std::string& CertID);
  bool EncUpdate(const std::string& Key);
  std::int16_t GetFileEncCount();
  std::int16_t GetEncStringCount();
  std::string GetCureSignMethod();
  std::string GetCureEncryptMethod();
  std::string DecBuyEnvelopXml(const std::string& CipherBuyEnvelop);
  std::string ExportExChangeUserCert(const std::string& CertID);
  std::string SecertRecovery(const std::string& Seg);
  std::string GB2312ToUTF8(const std::string& String);
  std::string GetTSResponse();
  std::string PriKeyDec2(const std::string& CertID, const std::string& InData);
  std::string PubKeyEnc2(const std::string& Cert, const std::string& Key, const std::string& Time);
  std::string DecodeTSRESPInfo(const std::string& Response, std::int16_t Type);
  std::string signedDataXML(const std::string& CertID, const std::string& sInDataXML);
  bool verifySignedDataXML(const std::string& sInDataXML);
  std::string getXMLSignatureInfo(const std::string& sInDataXML, std::int16_t Type);
  void ShowCert(const std::string& strCert);

  // Window message handlers.
  void OnWorkerNotify(std::uintptr_t code, std::intptr_t value);
  // DBT_DEVICEARRIVAL starts a device scan, DBT_DEVICEREMOVECOMPLETE fires OnUSBKeyChange
  // 800 ms later, DEVEVT_USERLIST_CHANGED fires it at once; the event data is not looked at.
  std::intptr_t OnDeviceChange(std::uintptr_t nEventType);

  // Registers the window for USB device notifications, once.
  void RegisterDeviceInterface();
  bool DoRegisterDeviceInterface(platform::WindowHandle hRecipient, const platform::GUID& classGuid,
                                 platform::HDEVNOTIFY& hDevNotify);

  const engine::CAppEngine& Engine() const { return m_engine; }
  const std::string& BatchCertID() const { return m_strBatchCertID; }
  const CInsertNotifyDlg& InsertDialog() const { return m_dlgInsert; }
  bool HasDeviceNotification() const { return static_cast<bool>(m_hDevNotify); }

 protected:
  void DoPropExchange(platform::CPropExchange& px) override;
  int OnCreate() override;
  std::intptr_t WindowProc(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) override;

 private:
  friend bool StartDeviceScan(CQuorAppCtrlCtrl& ctrl);
  friend void DeviceScanThread(CQuorAppCtrlCtrl* ctrl);

  // Run by the dispatch layer before SignUpdate's limit is checked.
  void TakeBatchCertID(const std::string& CertID);

  // A scan's reference: taken before its thread starts, handed back on the control's thread
  // (by WM_DEVICE_SCAN_ENDED) so that the last release never runs while the window handles a
  // message of the scan's on another thread.
  void ScanStarting();
  void ScanEnding();
  void ScanEnded();
  void OnInsertNotify(std::uintptr_t change, std::intptr_t position);

  platform::HDEVNOTIFY m_hDevNotify;
  engine::CAppEngine m_engine;
  CInsertNotifyDlg m_dlgInsert;
  // Scans of this control that have not yet handed their reference back.
  std::atomic<int> m_nScans{0};
  std::int32_t m_nProgress = 0;
  std::string m_strBatchCertID;
  platform::ViewerStartPace m_viewerPace;
  // Why the last call or batch with a failure result failed; only the control's thread uses it.
  std::optional<platform::CallFailure> m_lastFailure;
};

}  // namespace quor::control
