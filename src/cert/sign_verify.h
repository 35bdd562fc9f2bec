#pragma once
// PKCS#1 v1.5 RSA signatures with SHA-1 over raw bytes, carried as Base64 text most
// significant byte first. The provider keeps signatures least significant byte first, so
// they are reversed on the way out and on the way in.
#include <functional>
#include <string>
#include <string_view>

#include "cert/user_cert.h"
#include "platform/files/page_files.h"

namespace quor::cert {

// Signatures and moduli longer than this (keys over 8192 bits) are refused.
inline constexpr std::size_t kMaxSignatureBytes = 1024;

// Feeds the data to a new hash object of the entry's key container.
using HashFeed = std::function<bool(platform::crypto::HashObject&)>;
// Sees the hash once fed, before it is signed; it may read the hash's value.
using HashInspector = std::function<void(platform::crypto::HashObject&)>;

// Signature value text over what `feed` hashes, with the entry's key; empty when the
// container does not open, `feed` returns false or the key does not sign.
std::string SignHashed(const CUserCert& entry, const HashFeed& feed, const HashInspector& beforeSigning = {});

// Signature value text over the text's bytes with the entry's key; empty on failure.
std::string SignData(const CUserCert& entry, std::string_view text);
// The same over the bytes of a regular file `files` opens.
std::string SignFile(const CUserCert& entry, std::string_view path, const platform::FileScope& files);

bool VerifyData(std::string_view certText, std::string_view text, std::string_view signValue);
bool VerifyFile(std::string_view certText, std::string_view path, std::string_view signValue,
                const platform::FileScope& files);

// Base64 of the SHA-1 digest of the text's bytes, in digest order; empty on failure.
std::string DigestData(std::string_view text);

}  // namespace quor::cert
