// The control's automation interface, declared once: the dispatch table and the type
// library are both made from this list, and so are the length limits the dispatch layer
// applies before a method runs.
#include "control/call_failure.h"
#include "control/quorapp_ctrl.h"
#include "control/quorapp_ids.h"
#include "control/quorapp_typelib.h"
#include "platform/os/failure.h"
#include "platform/os/last_error.h"

namespace quor::control {

using C = CQuorAppCtrlCtrl;
using platform::AtMost;
using platform::DispatchMap;

namespace {
// Limits on arguments, in bytes of narrow text: identifiers, keys and paths; certificate texts.
constexpr std::size_t kMaxId = 256;
constexpr std::size_t kMaxCert = 6000;
}  // namespace

const DispatchMap<C>& C::DispatchTable() {
  static const DispatchMap<C> table = [] {
    DispatchMap<C> m;
    m.Property(1, "CtrlName", &C::CtrlName)
        .Property(2, "width", &C::width)
        .Property(3, "height", &C::height)
        .Property(4, "SignMethod", &C::SignMethod)
        .Property(5, "EncryptMethod", &C::EncryptMethod)
        .Property(6, "CertIdFlag", &C::CertIdFlag)
        .Property(7, "CertIdFlagEx", &C::CertIdFlagEx)
        .Method(8, "GetUserList", &C::GetUserList, {})
        .Method(9, "ExportUserCert", &C::ExportUserCert, {AtMost("CertID", kMaxId)})
        .Method(10, "GetUserInfo", &C::GetUserInfo, {AtMost("Cert", kMaxCert), "Type"})
        .Method(11, "GetUserInfoByOid", &C::GetUserInfoByOid, {AtMost("Cert", kMaxCert), "Oid"})
        .Method(12, "ValidateCert", &C::ValidateCert, {AtMost("Cert", kMaxCert)})
        .Method(13, "SignedData", &C::SignedData, {AtMost("CertID", kMaxId), "InData"})
        .Method(14, "SignedFile", &C::SignedFile, {AtMost("CertID", kMaxId), AtMost("InFile", kMaxId)})
        .Method(15, "VerifySignedData", &C::VerifySignedData, {AtMost("Cert", kMaxCert), "InData", "SignValue"})
        .Method(16, "VerifySignedFile", &C::VerifySignedFile,
                {AtMost("Cert", kMaxCert), AtMost("InFile", kMaxId), "SignValue"})
        .Method(17, "EncryptData", &C::EncryptData, {AtMost("SymmKey", kMaxId), "InData"})
        .Method(18, "DecryptData", &C::DecryptData, {AtMost("SymmKey", kMaxId), "InData"})
        .Method(19, "EncryptFile", &C::EncryptFile,
                {AtMost("SymmKey", kMaxId), AtMost("InFile", kMaxId), AtMost("OutFile", kMaxId)})
        .Method(20, "DecryptFile", &C::DecryptFile,
                {AtMost("SymmKey", kMaxId), AtMost("InFile", kMaxId), AtMost("OutFile", kMaxId)})
        .Method(21, "PubKeyEnc", &C::PubKeyEnc, {AtMost("Cert", kMaxCert), "InData"})
        .Method(22, "PriKeyDec", &C::PriKeyDec, {AtMost("CertID", kMaxId), "InData"})
        .Method(23, "GetLastError", &C::GetLastError, {})
        .Method(24, "GetLastErrorMsg", &C::GetLastErrorMsg, {"ErrCode"})
        .Method(25, "test", &C::test, {})
        .Method(26, "SecertSegment", &C::SecertSegment, {"Secert", "m", "n", "k"})
        .Method(27, "GenRandom", &C::GenRandom, {"len"})
        .Method(28, "CheckSupport", &C::CheckSupport, {})
        .Method(29, "AddFile", &C::AddFile, {AtMost("FilePath", kMaxId)})
        .Method(30, "AddString", &C::AddString, {"InData"})
        .Method(31, "GetProgress", &C::GetProgress, {})
        .Method(32, "GetFileEncPath", &C::GetFileEncPath, {"index"})
        .Method(33, "GetFileEncSize", &C::GetFileEncSize, {"index"})
        .Method(34, "GetTotalSign", &C::GetTotalSign, {})
        .Method(35, "GetEncString", &C::GetEncString, {"index"})
        .Method(36, "GetTsReq", &C::GetTsReq, {})
        .Method(37, "Clear", &C::Clear, {})
        .Method(38, "AllWorkDone", &C::AllWorkDone, {})
        // The CertID becomes the batch CertID before the check, so a refused one does too.
        .Method(39, "SignUpdate", &C::SignUpdate, {AtMost("CertID", kMaxId)}, &C::TakeBatchCertID)
        .Method(40, "EncUpdate", &C::EncUpdate, {AtMost("Key", kMaxId)})
        .Method(41, "GetFileEncCount", &C::GetFileEncCount, {})
        .Method(42, "GetEncStringCount", &C::GetEncStringCount, {})
        .Method(43, "GetCureSignMethod", &C::GetCureSignMethod, {})
        .Method(44, "GetCureEncryptMethod", &C::GetCureEncryptMethod, {})
        .Method(45, "DecBuyEnvelopXml", &C::DecBuyEnvelopXml, {"CipherBuyEnvelop"})
        .Method(46, "ExportExChangeUserCert", &C::ExportExChangeUserCert, {AtMost("CertID", kMaxId)})
        .Method(47, "SecertRecovery", &C::SecertRecovery, {"Seg"})
        .Method(48, "GB2312ToUTF8", &C::GB2312ToUTF8, {"String"})
        .Method(49, "GetTSResponse", &C::GetTSResponse, {})
        .Method(50, "PriKeyDec2", &C::PriKeyDec2, {AtMost("CertID", kMaxId), "InData"})
        .Method(51, "PubKeyEnc2", &C::PubKeyEnc2, {AtMost("Cert", kMaxCert), AtMost("Key", kMaxId), "Time"})
        .Method(52, "DecodeTSRESPInfo", &C::DecodeTSRESPInfo, {"Response", "Type"})
        .Method(53, "signedDataXML", &C::signedDataXML, {AtMost("CertID", kMaxId), "sInDataXML"})
        .Method(54, "verifySignedDataXML", &C::verifySignedDataXML, {"sInDataXML"})
        .Method(55, "getXMLSignatureInfo", &C::getXMLSignatureInfo, {"sInDataXML", "Type"})
        .Method(56, "ShowCert", &C::ShowCert, {"strCert"});
    // The control's own event table spells the second one "ALLWorkDone"; scripts bind to
    // the type library's name, and lookup ignores case anyway.
    m.Event(DISPID_WorkDone, "WorkDone")
        .Event(DISPID_AllWorkDone, "AllWorkDone")
        .Event(DISPID_OnUSBKeyChange, "OnUSBKeyChange");
    return m;
  }();
  return table;
}

platform::HRESULT C::GetIDOfName(std::u16string_view name, platform::DISPID* dispid) {
  if (!dispid) return platform::E_POINTER;
  return DispatchTable().IdOfName(name, dispid);
}

platform::HRESULT C::Invoke(platform::DISPID dispid, std::span<const platform::Variant> args, platform::Variant* result,
                            platform::DispError* error) {
  // Only what this call notes or leaves may explain its result.
  platform::ClearNotedFailure();
  platform::SetLastCryptError(0);
  platform::DispError ownError;
  platform::DispError* callError = error ? error : &ownError;
  *callError = platform::DispError{};
  const platform::HRESULT hr = DispatchTable().Invoke(*this, dispid, args, result, callError);
  std::optional<platform::Failure> noted = platform::TakeNotedFailure();
  // A raised error reaches the caller as one; only a failure result is kept here.
  if (platform::Failed(hr) || !result) return hr;
  for (const auto& entry : DispatchTable().Entries())
    if (entry.desc.dispid == dispid)
      if (auto failure =
              FailureOfCall(entry.desc, *result, callError->message, std::move(noted), platform::LastCryptError()))
        m_lastFailure = std::move(failure);
  return hr;
}

const platform::TypeLibDesc& C::TypeLib() { return QuorAppTypeLib(); }

const platform::TypeLibDesc& QuorAppTypeLib() {
  static const platform::TypeLibDesc lib = [] {
    using platform::TypeDesc;
    platform::TypeLibDesc t{"QUORAPPCTRLLib",
                            platform::GuidToString(LIBID_QUORAPPCTRLLib),
                            "1.0",
                            0x0409,
                            "QuorAppCtrl ActiveX Control module",
                            "QuorAppCtrl.hlp",
                            {}};
    TypeDesc dispatch{"_DQuorAppCtrl",
                      platform::GuidToString(DIID__DQuorAppCtrl),
                      "Dispatch interface for QuorAppCtrl Control",
                      TypeDesc::Kind::Dispinterface,
                      true,
                      C::DispatchTable().Members(),
                      "",
                      ""};
    TypeDesc events{"_DQuorAppCtrlEvents",
                    platform::GuidToString(DIID__DQuorAppCtrlEvents),
                    "Event interface for QuorAppCtrl Control",
                    TypeDesc::Kind::Dispinterface,
                    false,
                    C::DispatchTable().Events(),
                    "",
                    ""};
    TypeDesc coclass{"QuorAppCtrl",
                     platform::GuidToString(CLSID_QuorAppCtrl),
                     "QuorAppCtrl Control",
                     TypeDesc::Kind::Coclass,
                     false,
                     {},
                     "_DQuorAppCtrl",
                     "_DQuorAppCtrlEvents",
                     true,
                     true};
    t.types = {dispatch, events, coclass};
    return t;
  }();
  return lib;
}

}  // namespace quor::control
