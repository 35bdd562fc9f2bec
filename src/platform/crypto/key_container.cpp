#include "platform/crypto/key_container.h"

#include <openssl/pem.h>

#include <vector>

#include "platform/codepage.h"
#include "platform/crypto/data_folder.h"
#include "platform/crypto/owner_files.h"
#include "platform/crypto/provider.h"

namespace quor::platform::crypto {
namespace {

constexpr std::size_t kMaxFolderName = 200;
constexpr std::size_t kMaxKeyFile = 64 * 1024;

std::string EncodeName(const std::string& utf8) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : utf8) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                 c == '{' || c == '}';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::optional<std::filesystem::path> KeyFile(const std::u16string& container, std::uint32_t keySpec) {
  const char* name = keySpec == AT_SIGNATURE ? "signature.key" : keySpec == AT_KEYEXCHANGE ? "exchange.key" : nullptr;
  auto folder = ContainerFolder(container);
  if (!name || !folder) return std::nullopt;
  return *folder / name;
}

// Never asks for a password: a key file that wants one is simply not loadable.
int NoPassword(char*, int, int, void*) { return -1; }

}  // namespace

std::optional<std::filesystem::path> ContainerFolder(const std::u16string& container) {
  if (container.empty() || container.find(u'\0') != std::u16string::npos) return std::nullopt;
  std::string encoded = EncodeName(WideToUtf8(container));
  if (encoded.size() > kMaxFolderName) return std::nullopt;
  auto data = DataFolder();
  if (!data) return std::nullopt;
  return *data / "keys" / encoded;
}

bool ContainerExists(const std::u16string& container) {
  auto folder = ContainerFolder(container);
  std::error_code ec;
  return folder && std::filesystem::is_directory(*folder, ec);
}

EvpPkeyPtr LoadContainerKey(const std::u16string& container, std::uint32_t keySpec) {
  auto path = KeyFile(container, keySpec);
  if (!path) return nullptr;
  auto bytes = ReadRegularFile(*path, kMaxKeyFile);
  if (!bytes) return nullptr;
  EvpPkeyPtr key;
  if (BioPtr bio(BIO_new_mem_buf(bytes->data(), static_cast<int>(bytes->size()))); bio)
    key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassword, nullptr));
  OPENSSL_cleanse(bytes->data(), bytes->size());
  return key;
}

KeySlotResult StoreContainerKey(const std::u16string& container, std::uint32_t keySpec, EVP_PKEY* key,
                                std::string* error) {
  auto folder = ContainerFolder(container);
  auto path = KeyFile(container, keySpec);
  if (!folder || !path) {
    if (error) *error = "the container name or key spec is not valid";
    return KeySlotResult::Refused;
  }
  if (!MakeOwnerFolder(*folder, error)) return KeySlotResult::Refused;
  FolderLock lock(*folder / ".lock");
  if (!lock.Held()) {
    if (error) *error = "cannot lock the key container";
    return KeySlotResult::Refused;
  }
  std::error_code ec;
  if (std::filesystem::exists(*path, ec)) {
    EvpPkeyPtr present = LoadContainerKey(container, keySpec);
    if (present && EVP_PKEY_eq(present.get(), key) == 1) return KeySlotResult::AlreadyThere;
    if (error) *error = "the container's slot already holds a different key";
    return KeySlotResult::Refused;
  }
  // PEM through secure memory, so the key's encoding is wiped when the BIO goes.
  BioPtr bio(BIO_new(BIO_s_secmem()));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    if (error) *error = "cannot encode the private key";
    return KeySlotResult::Refused;
  }
  char* data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  if (len <= 0 ||
      !WriteOwnerFile(*path, {reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(len)}, error))
    return KeySlotResult::Refused;
  return KeySlotResult::Stored;
}

void RemoveContainerKey(const std::u16string& container, std::uint32_t keySpec) {
  auto folder = ContainerFolder(container);
  auto path = KeyFile(container, keySpec);
  if (!folder || !path) return;
  std::error_code ec;
  std::filesystem::remove(*path, ec);
  if (!std::filesystem::exists(*folder / "signature.key", ec) &&
      !std::filesystem::exists(*folder / "exchange.key", ec)) {
    std::filesystem::remove(*folder / ".lock", ec);
    std::filesystem::remove(*folder, ec);
  }
}

}  // namespace quor::platform::crypto
