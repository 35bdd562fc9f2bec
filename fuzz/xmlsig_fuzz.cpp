// XML signature documents as verifySignedDataXML, getXMLSignatureInfo and NormalizeXml
// read them.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "xmlsig/cxml_signature.h"
#include "xmlsig/xml_signing.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quor::fuzz::UseScratchHome();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A signature document with its certificate and a few references is a few KiB.
  if (size > 64 * 1024) return 0;
  const auto text = quor::fuzz::AsText(data, size);
  quor::xmlsig::VerifyDataXml(text);
  for (int type = 0; type <= 7; ++type) quor::xmlsig::XmlSignatureInfo(text, type);
  // The normaliser gives its own output back unchanged; signing relies on it.
  quor::xmlsig::CXmlSignature signature;
  const std::string normal = signature.NormalizeXml(text);
  if (!normal.empty() && signature.NormalizeXml(normal) != normal) std::abort();
  return 0;
}
