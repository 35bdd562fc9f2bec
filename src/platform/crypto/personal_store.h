#pragma once
// The personal store "MY" on disk: store/MY/ under the data folder, one certificate a file
// ("<sequence>-<CertID>.cer", DER) with its key provider information beside it
// ("<sequence>-<CertID>.kpi", TOML). The sequence number keeps the order of addition.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/crypto/cert_store.h"

namespace quor::platform::crypto {

struct StoreEntry {
  std::string certId;
  std::filesystem::path certFile;
  StoredCertificate cert;
};

// Every certificate of "MY" that parses, in store order; damaged ones are skipped with a
// diagnostic on standard error.
std::vector<StoreEntry> ListPersonalStore();

// Removes the certificate with that CertID; false (reason in *error) when there is none.
// Keys stay in their containers: another certificate, a renewal, may still use them.
bool RemoveCertificate(const std::string& certId, std::string* error);

namespace detail {
std::optional<std::filesystem::path> PersonalStoreFolder();
// The certificate files of the store in store order (not yet read).
std::vector<std::filesystem::path> StoreCertFiles(const std::filesystem::path& folder);
// Reads one entry; nullopt (with a diagnostic) when the certificate does not parse.
std::optional<StoreEntry> ReadStoreEntry(const std::filesystem::path& certFile);
}  // namespace detail

}  // namespace quor::platform::crypto
