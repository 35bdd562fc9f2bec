#include "tsa/ts_client.h"

#include <openssl/objects.h>
#include <openssl/ts.h>

#include "core/base64.h"
#include "platform/handles/ossl.h"

namespace quor::tsa {

std::optional<std::vector<std::uint8_t>> CTsClient::MakeTsRequest(std::span<const std::uint8_t> digest) {
  // A longer digest could not fit the encoding anyway, and the library takes its length as
  // an int.
  if (digest.empty() || digest.size() > kMaxRequestBytes) return std::nullopt;

  const char* digestName = OBJ_nid2sn(NID_sha1);
  const EVP_MD* md = digestName ? EVP_get_digestbyname(digestName) : nullptr;
  if (!md) return std::nullopt;

  platform::TsReqPtr request(TS_REQ_new());
  if (!request || !TS_REQ_set_version(request.get(), 1)) return std::nullopt;

  // The parameter is set to NULL here rather than left to the library's default for the
  // digest, so the encoding cannot change under us.
  platform::X509AlgorPtr algorithm(X509_ALGOR_new());
  if (!algorithm || !X509_ALGOR_set0(algorithm.get(), OBJ_nid2obj(EVP_MD_get_type(md)), V_ASN1_NULL, nullptr))
    return std::nullopt;

  // The setters copy what they are given, so each owner keeps its own object.
  platform::TsMsgImprintPtr imprint(TS_MSG_IMPRINT_new());
  if (!imprint || !TS_MSG_IMPRINT_set_algo(imprint.get(), algorithm.get()) ||
      !TS_MSG_IMPRINT_set_msg(imprint.get(), const_cast<unsigned char*>(digest.data()),
                              static_cast<int>(digest.size())) ||
      !TS_REQ_set_msg_imprint(request.get(), imprint.get()) || !TS_REQ_set_cert_req(request.get(), 1))
    return std::nullopt;

  const int length = i2d_TS_REQ(request.get(), nullptr);
  if (length <= 0 || static_cast<std::size_t>(length) > kMaxRequestBytes) return std::nullopt;
  std::vector<std::uint8_t> der(static_cast<std::size_t>(length));
  unsigned char* out = der.data();
  if (i2d_TS_REQ(request.get(), &out) != length) return std::nullopt;
  return der;
}

std::string TsRequestText(std::span<const std::uint8_t> digest) {
  auto der = CTsClient::MakeTsRequest(digest);
  return der ? core::BytesToBase64Text(*der, false) : std::string();
}

}  // namespace quor::tsa
