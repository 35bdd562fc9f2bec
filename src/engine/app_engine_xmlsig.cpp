// The engine's XML-signature operations: the CertID's length and the user-list lookup here,
// the work in the xmlsig subsystem.
#include "cert/cert_text.h"
#include "cert/key_use_question.h"
#include "engine/app_engine.h"
#include "xmlsig/xml_signing.h"

namespace quor::engine {

std::string CAppEngine::signedDataXML(const std::string& CertID, const std::string& sInDataXML) {
  if (CertID.size() > cert::kMaxCertIdLength) return {};
  auto lock = m_userList.Lock();
  auto entry = FindUserCert(CertID);
  return entry && cert::KeyUseAllowed(*entry, "sign an XML document", sInDataXML)
             ? xmlsig::SignDataXml(*entry, sInDataXML)
             : std::string();
}

bool CAppEngine::verifySignedDataXML(const std::string& sInDataXML) { return xmlsig::VerifyDataXml(sInDataXML); }

std::string CAppEngine::getXMLSignatureInfo(const std::string& sInDataXML, std::int16_t Type) {
  return xmlsig::XmlSignatureInfo(sInDataXML, Type);
}

}  // namespace quor::engine
