// The control's automation interface, declared once: the dispatch table and the type
// library are both made from this list.
#include "control/quorapp_ctrl.h"
#include "control/quorapp_ids.h"

namespace quor::control {

using C = CQuorAppCtrlCtrl;
using platform::DispatchMap;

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
        .Method(9, "ExportUserCert", &C::ExportUserCert, {"CertID"})
        .Method(10, "GetUserInfo", &C::GetUserInfo, {"Cert", "Type"})
        .Method(11, "GetUserInfoByOid", &C::GetUserInfoByOid, {"Cert", "Oid"})
        .Method(12, "ValidateCert", &C::ValidateCert, {"Cert"})
        .Method(13, "SignedData", &C::SignedData, {"CertID", "InData"})
        .Method(14, "SignedFile", &C::SignedFile, {"CertID", "InFile"})
        .Method(15, "VerifySignedData", &C::VerifySignedData, {"Cert", "InData", "SignValue"})
        .Method(16, "VerifySignedFile", &C::VerifySignedFile, {"Cert", "InFile", "SignValue"})
        .Method(17, "EncryptData", &C::EncryptData, {"SymmKey", "InData"})
        .Method(18, "DecryptData", &C::DecryptData, {"SymmKey", "InData"})
        .Method(19, "EncryptFile", &C::EncryptFile, {"SymmKey", "InFile", "OutFile"})
        .Method(20, "DecryptFile", &C::DecryptFile, {"SymmKey", "InFile", "OutFile"})
        .Method(21, "PubKeyEnc", &C::PubKeyEnc, {"Cert", "InData"})
        .Method(22, "PriKeyDec", &C::PriKeyDec, {"CertID", "InData"})
        .Method(23, "GetLastError", &C::GetLastError, {})
        .Method(24, "GetLastErrorMsg", &C::GetLastErrorMsg, {"ErrCode"})
        .Method(25, "test", &C::test, {})
        .Method(26, "SecertSegment", &C::SecertSegment, {"Secert", "m", "n", "k"})
        .Method(27, "GenRandom", &C::GenRandom, {"len"})
        .Method(28, "CheckSupport", &C::CheckSupport, {})
        .Method(29, "AddFile", &C::AddFile, {"FilePath"})
        .Method(30, "AddString", &C::AddString, {"InData"})
        .Method(31, "GetProgress", &C::GetProgress, {})
        .Method(32, "GetFileEncPath", &C::GetFileEncPath, {"index"})
        .Method(33, "GetFileEncSize", &C::GetFileEncSize, {"index"})
        .Method(34, "GetTotalSign", &C::GetTotalSign, {})
        .Method(35, "GetEncString", &C::GetEncString, {"index"})
        .Method(36, "GetTsReq", &C::GetTsReq, {})
        .Method(37, "Clear", &C::Clear, {})
        .Method(38, "AllWorkDone", &C::AllWorkDone, {})
        .Method(39, "SignUpdate", &C::SignUpdate, {"CertID"})
        .Method(40, "EncUpdate", &C::EncUpdate, {"Key"})
        .Method(41, "GetFileEncCount", &C::GetFileEncCount, {})
        .Method(42, "GetEncStringCount", &C::GetEncStringCount, {})
        .Method(43, "GetCureSignMethod", &C::GetCureSignMethod, {})
        .Method(44, "GetCureEncryptMethod", &C::GetCureEncryptMethod, {})
        .Method(45, "DecBuyEnvelopXml", &C::DecBuyEnvelopXml, {"CipherBuyEnvelop"})
        .Method(46, "ExportExChangeUserCert", &C::ExportExChangeUserCert, {"CertID"})
        .Method(47, "SecertRecovery", &C::SecertRecovery, {"Seg"})
        .Method(48, "GB2312ToUTF8", &C::GB2312ToUTF8, {"String"})
        .Method(49, "GetTSResponse", &C::GetTSResponse, {})
        .Method(50, "PriKeyDec2", &C::PriKeyDec2, {"CertID", "InData"})
        .Method(51, "PubKeyEnc2", &C::PubKeyEnc2, {"Cert", "Key", "Time"})
        .Method(52, "DecodeTSRESPInfo", &C::DecodeTSRESPInfo, {"Response", "Type"})
        .Method(53, "signedDataXML", &C::signedDataXML, {"CertID", "sInDataXML"})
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
  return DispatchTable().Invoke(*this, dispid, args, result, error);
}

const platform::TypeLibDesc& C::TypeLib() {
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
                      DispatchTable().Members(),
                      "",
                      ""};
    TypeDesc events{"_DQuorAppCtrlEvents",
                    platform::GuidToString(DIID__DQuorAppCtrlEvents),
                    "Event interface for QuorAppCtrl Control",
                    TypeDesc::Kind::Dispinterface,
                    false,
                    DispatchTable().Events(),
                    "",
                    ""};
    TypeDesc coclass{"QuorAppCtrl",
                     platform::GuidToString(CLSID_QuorAppCtrl),
                     "QuorAppCtrl Control",
                     TypeDesc::Kind::Coclass,
                     false,
                     {},
                     "_DQuorAppCtrl",
                     "_DQuorAppCtrlEvents"};
    t.types = {dispatch, events, coclass};
    return t;
  }();
  return lib;
}

}  // namespace quor::control
