#include "cert/user_list.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <utility>

#include "cert/cert_info.h"
#include "cert/cert_text.h"
#include "cert/name_text.h"
#include "core/diag_log.h"
#include "platform/config/narrow_text.h"
#include "platform/crypto/cert_store.h"

namespace quor::cert {

namespace crypto = platform::crypto;

namespace {

void Log(std::string_view line) { core::CDiagLog().WriteLine(line); }

bool SameLocalDate(const std::tm& a, const std::tm& b) {
  return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday;
}

bool NameDerEqual(const X509_NAME* a, const X509_NAME* b) {
  const unsigned char* derA = nullptr;
  const unsigned char* derB = nullptr;
  std::size_t lenA = 0, lenB = 0;
  if (!X509_NAME_get0_der(a, &derA, &lenA) || !X509_NAME_get0_der(b, &derB, &lenB)) return false;
  return lenA == lenB && std::equal(derA, derA + lenA, derB);
}

// Same issuer and subject (byte-equal DER) and validity start and end on the same local
// calendar dates; `x`'s text at most 6000 characters.
bool CertificatesMatch(const std::string& x, const std::string& e) {
  if (x.empty() || x.size() > kMaxCertTextLength) return false;
  auto a = ParseCertText(x);
  auto b = ParseCertText(e);
  if (!a || !b) return false;
  if (!NameDerEqual(X509_get_issuer_name(a.get()), X509_get_issuer_name(b.get())) ||
      !NameDerEqual(X509_get_subject_name(a.get()), X509_get_subject_name(b.get())))
    return false;
  auto startA = CertLocalTime(a.get(), false), startB = CertLocalTime(b.get(), false);
  auto endA = CertLocalTime(a.get(), true), endB = CertLocalTime(b.get(), true);
  return startA && startB && endA && endB && SameLocalDate(*startA, *startB) && SameLocalDate(*endA, *endB);
}

// 0: same key; 1 or 2: the other key of the same container; 3 or 4: the same holder's
// certificate in another container; -1: unrelated.
int Classify(const CUserCert& x, const CUserCert& e) {
  bool sameContainer = x.m_strProvName == e.m_strProvName && x.m_strContainerName == e.m_strContainerName;
  if (sameContainer) return x.m_dwKeySpec == e.m_dwKeySpec ? 0 : static_cast<int>(x.m_dwKeySpec);
  if (x.m_strProvName == e.m_strProvName && CertificatesMatch(x.m_strUserCert, e.m_strUserCert))
    return static_cast<int>(x.m_dwKeySpec) + 2;
  return -1;
}

// Folds `x` into `entries` or appends it.
void AddEntry(CUserList::Entries& entries, std::shared_ptr<CUserCert> x) {
  CUserCert& added = *x;  // X, even after `x` comes to hold an entry it displaced
  bool placed = false;
  for (CUserCert* e = entries.First(); e; e = entries.Next()) {
    Log("GetNextNodeData12");
    int outcome = Classify(added, *e);
    if (outcome < 1 || outcome > 4) {
      Log("Compare = 5");
      continue;
    }
    Log("Compare = " + std::to_string(outcome));
    switch (outcome) {
      case 1:
        e->m_nCertCount = 2;
        e->m_strExChangeCert = added.m_strUserCert;
        break;
      case 2:
        added.m_nCertCount = 2;
        added.m_strExChangeCert = e->m_strUserCert;
        entries.Replace(e, x);  // X takes E's place; `x` now holds E, dropped on return
        break;
      case 3:
        e->m_nCertCount = 2;
        e->m_strExChangeContainerName = added.m_strContainerName;
        e->m_strExChangeCert = added.m_strUserCert;
        break;
      case 4:
        added.m_nCertCount = 2;
        added.m_strExChangeCert = e->m_strUserCert;
        added.m_strExChangeContainerName = e->m_strContainerName;
        entries.Replace(e, x);
        break;
    }
    placed = true;
    break;
  }
  Log(EntryTraceLine(added));
  if (!placed) entries.Append(std::move(x));
}

std::shared_ptr<CUserCert> MakeEntry(const crypto::StoredCertificate& stored) {
  auto x = std::make_shared<CUserCert>();
  x->m_strUserCert = CertTextFromDer(stored.der);
  x->m_strExChangeCert = x->m_strUserCert;
  if (!stored.keyProvInfo) {
    Log("init fail");
    return nullptr;
  }
  const crypto::KeyProvInfo& info = *stored.keyProvInfo;
  x->m_dwKeySpec = info.keySpec;
  x->m_dwProvType = info.providerType;
  x->m_strProvName = platform::WideToNarrow(info.providerName);
  x->m_strContainerName = platform::WideToNarrow(info.containerName);
  x->m_strExChangeContainerName = x->m_strContainerName;
  auto id = CertThumbprint(stored.der);
  if (!id) {
    Log("GetCertHash fail");
    return nullptr;
  }
  x->m_strCertID = std::move(*id);
  return x;
}

// A name as one field of the list text: a page splits the text at each "&&&" and an entry
// at its first "||", so a name may hold neither, nor end in "|" (the "||" after it would
// then be found one character early). The search goes on from each broken run, so runs of
// any length end up broken ("|||" becomes "| | |"). The characters are looked at, not the
// bytes: a GBK character's second byte may be the byte of "|".
std::string ListField(std::string name) {
  if (name.find_first_of("|&") == std::string::npos) return name;
  std::u16string text = platform::NarrowToWide(name);
  for (auto [run, broken] : {std::pair{std::u16string_view(u"||"), std::u16string_view(u"| |")},
                             std::pair{std::u16string_view(u"&&&"), std::u16string_view(u"&& &")}})
    for (std::size_t at = text.find(run); at != std::u16string::npos; at = text.find(run, at))
      text.replace(at, run.size(), broken);
  if (text.ends_with(u'|')) text += u' ';
  return platform::WideToNarrow(text);
}

std::string ListText(const CUserList::Entries& entries, std::time_t now) {
  std::tm today{};
  localtime_r(&now, &today);
  std::string text;
  for (const auto& e : entries) {
    auto cert = ParseCertText(e->m_strUserCert);
    auto expiry = cert ? CertLocalTime(cert.get(), true) : std::nullopt;
    if (!expiry) return {};
    auto date = [](const std::tm& t) { return std::tuple(t.tm_year, t.tm_mon, t.tm_mday); };
    if (date(*expiry) < date(today)) continue;
    std::string name = NameAttributeText(X509_get_subject_name(cert.get()), NID_commonName);
    if (name.empty()) name = NameAttributeText(X509_get_subject_name(cert.get()), NID_organizationName);
    text += ListField(std::move(name)) + "||" + e->m_strCertID + "&&&";
  }
  return text;
}

}  // namespace

std::string CUserList::Rebuild(std::time_t now, BatchResults results) {
  Guard guard(m_mutex);
  // The first entry of a CertID is the one lookups find, so it is the one whose results go on.
  std::map<std::string, std::shared_ptr<CUserCert::BatchMembers>> kept;
  if (results == BatchResults::Kept)
    for (const auto& e : m_entries) kept.emplace(e->m_strCertID, e->m_batch);
  m_entries.RemoveAll();
  m_buildOnLookup = false;
  auto store = crypto::CertOpenStore(u"MY");
  if (!store) {
    Log("CertOpenStore fail");
    return {};
  }
  Log("CertEnumCertificatesInStore Begin");
  while (auto stored = store->EnumNext()) {
    Log("CertEnumCertificatesInStore");
    if (auto x = MakeEntry(*stored)) AddEntry(m_entries, std::move(x));
  }
  store.reset();
  for (const auto& e : m_entries)
    if (auto it = kept.find(e->m_strCertID); it != kept.end()) e->m_batch = it->second;
  return ListText(m_entries, now);
}

void CUserList::BuildOnFirstLookup() {
  Guard guard(m_mutex);
  m_buildOnLookup = true;
}

std::shared_ptr<CUserCert> CUserList::Find(std::string_view certId) {
  Guard guard(m_mutex);
  if (m_buildOnLookup) Rebuild(std::time(nullptr), BatchResults::Cleared);
  for (const auto& e : m_entries)
    if (e->m_strCertID == certId) return e;
  return nullptr;
}

}  // namespace quor::cert
