#pragma once
// The user list: one entry per personal-store certificate that names its private key's
// container, a holder's signature and exchange certificates folded into one entry.
//
// Entries are shared: one found by Find stays alive, unchanged, after a rebuild replaces the
// list, so a batch worker can keep it for a whole batch. Rebuilds, lookups and every use of
// an entry hold the list's lock, so none of them overlap; the lock is recursive, so an
// operation that holds it may look up and rebuild on the same thread.
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "cert/user_cert.h"
#include "core/item_list.h"

namespace quor::cert {

class CUserList {
 public:
  using Guard = std::unique_lock<std::recursive_mutex>;
  using Entries = core::CItemList<CUserCert, std::shared_ptr<CUserCert>>;

  CUserList() = default;
  CUserList(const CUserList&) = delete;
  CUserList& operator=(const CUserList&) = delete;

  [[nodiscard]] Guard Lock() const { return Guard(m_mutex); }

  // What a rebuild does with the results signing batches left in the entries.
  enum class BatchResults {
    Cleared,  // the new entries start without any (the page's own rebuilds)
    Kept,     // a new entry shares those of the old entry of its CertID (the device scan's)
  };

  // Refills the list from the personal store "MY" and returns the list text: per entry
  // still valid on the local date of `now`, its name, "||", its CertID and "&&&".
  std::string Rebuild(std::time_t now, BatchResults results);

  // The list rebuilds itself at the first lookup, unless a rebuild comes first: what a list
  // filled at once would give, without opening the store (and loading the token modules)
  // for a caller that never looks.
  void BuildOnFirstLookup();
  // The first entry whose CertID equals `certId` byte for byte, or null.
  std::shared_ptr<CUserCert> Find(std::string_view certId);

 private:
  mutable std::recursive_mutex m_mutex;
  Entries m_entries;
  bool m_buildOnLookup = false;
};

}  // namespace quor::cert
