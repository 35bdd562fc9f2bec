#include "platform/crypto/key_container.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <map>
#include <mutex>
#include <vector>

#include "platform/config/settings.h"
#include "platform/crypto/data_folder.h"
#include "platform/crypto/pem_read.h"
#include "platform/crypto/provider.h"
#include "platform/crypto/software_key.h"
#include "platform/os/out_param.h"
#include "platform/os/owner_files.h"
#include "platform/text/codepage.h"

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

std::optional<std::filesystem::path> WorkOutFolder(const std::u16string& container,
                                                   const std::filesystem::path& dataFolder) {
  if (container.empty() || container.find(u'\0') != std::u16string::npos) return std::nullopt;
  std::string encoded = EncodeName(WideToUtf8(container));
  if (encoded.size() > kMaxFolderName) return std::nullopt;
  return dataFolder / "keys" / encoded;
}

// A container's file-system paths, worked out from its name once: every signing call
// looks its container up twice, and the conversion and encoding of the name cost more
// than the checks made with the result. Only names are kept, never whether the files
// exist, so each call still sees a removed container or key.
struct ContainerPaths {
  std::string folder;
  std::string signatureKey;
  std::string exchangeKey;
};

class PathCache {
 public:
  static PathCache& Instance() {
    static PathCache* cache = new PathCache;  // never destroyed: used until the process ends
    return *cache;
  }

  // Null for a name that cannot be a container, or without a data folder. Shared, not
  // copied: the same names serve every call.
  std::shared_ptr<const ContainerPaths> Get(const std::u16string& container) {
    const std::shared_ptr<const Settings> settings = DataFolderSettings();
    if (!settings) return nullptr;
    const std::filesystem::path& data = settings->DataFolder;
    std::lock_guard guard(m_lock);
    if (data.native() != m_dataFolder) {
      m_paths.clear();
      m_dataFolder = data.native();
    }
    if (auto it = m_paths.find(container); it != m_paths.end()) return it->second;
    auto folder = WorkOutFolder(container, data);
    if (!folder) return nullptr;
    if (m_paths.size() >= kMaxEntries) m_paths.clear();
    auto paths = std::make_shared<const ContainerPaths>(
        ContainerPaths{folder->string(), (*folder / "signature.key").string(), (*folder / "exchange.key").string()});
    return m_paths.emplace(container, std::move(paths)).first->second;
  }

 private:
  static constexpr std::size_t kMaxEntries = 64;
  std::mutex m_lock;
  std::string m_dataFolder;
  std::map<std::u16string, std::shared_ptr<const ContainerPaths>> m_paths;
};

std::optional<std::filesystem::path> KeyFile(const std::u16string& container, std::uint32_t keySpec) {
  if (keySpec != AT_SIGNATURE && keySpec != AT_KEYEXCHANGE) return std::nullopt;
  auto paths = PathCache::Instance().Get(container);
  if (!paths) return std::nullopt;
  return keySpec == AT_SIGNATURE ? paths->signatureKey : paths->exchangeKey;
}

EvpPkeyPtr ReadKeyFile(const std::filesystem::path& path) {
  auto bytes = ReadRegularFile(path, kMaxKeyFile);
  if (!bytes) return nullptr;
  EvpPkeyPtr key;
  if (BioPtr bio(BIO_new_mem_buf(bytes->data(), static_cast<int>(bytes->size()))); bio)
    key = ReadPemPrivateKey(bio.get());
  OPENSSL_cleanse(bytes->data(), bytes->size());
  ERR_clear_error();
  return key;
}

// Decoding a key file costs about as much as a signature, and every signing call opens its
// container afresh, so decoded keys are kept while their file stays the same one. Key
// files are only ever replaced by rename, which gives a new inode. A key dropped here lives
// on only in the handles still using it, and its signing contexts go with the last of them.
class KeyCache {
 public:
  static KeyCache& Instance() {
    static KeyCache* cache = new KeyCache;  // never destroyed: used until the process ends
    return *cache;
  }

  std::shared_ptr<SoftwareKey> Get(const std::string& path) {
    struct stat st {};
    const bool present = stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    std::lock_guard guard(m_lock);
    auto it = m_keys.find(path);
    if (!present) {
      if (it != m_keys.end()) m_keys.erase(it);
      return nullptr;
    }
    if (it != m_keys.end() && Same(it->second, st)) return it->second.key;
    EvpPkeyPtr pkey = ReadKeyFile(path);
    if (!pkey) return nullptr;
    auto key = std::make_shared<SoftwareKey>(std::move(pkey));
    if (m_keys.size() >= kMaxEntries) m_keys.clear();
    m_keys[path] = Entry{st.st_dev, st.st_ino, st.st_size, st.st_mtim, key};
    return key;
  }

 private:
  static constexpr std::size_t kMaxEntries = 64;
  struct Entry {
    dev_t dev;
    ino_t ino;
    off_t size;
    timespec mtime;
    std::shared_ptr<SoftwareKey> key;
  };
  static bool Same(const Entry& e, const struct stat& st) {
    return e.dev == st.st_dev && e.ino == st.st_ino && e.size == st.st_size && e.mtime.tv_sec == st.st_mtim.tv_sec &&
           e.mtime.tv_nsec == st.st_mtim.tv_nsec;
  }
  std::mutex m_lock;
  std::map<std::string, Entry> m_keys;
};

}  // namespace

std::optional<std::filesystem::path> ContainerFolder(const std::u16string& container) {
  auto paths = PathCache::Instance().Get(container);
  if (!paths) return std::nullopt;
  return paths->folder;
}

bool ContainerExists(const std::u16string& container) {
  auto paths = PathCache::Instance().Get(container);
  struct stat st {};
  return paths && ::stat(paths->folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::shared_ptr<SoftwareKey> LoadContainerSoftwareKey(const std::u16string& container, std::uint32_t keySpec) {
  if (keySpec != AT_SIGNATURE && keySpec != AT_KEYEXCHANGE) return nullptr;
  auto paths = PathCache::Instance().Get(container);
  if (!paths) return nullptr;
  return KeyCache::Instance().Get(keySpec == AT_SIGNATURE ? paths->signatureKey : paths->exchangeKey);
}

EvpPkeyPtr LoadContainerKey(const std::u16string& container, std::uint32_t keySpec) {
  std::shared_ptr<SoftwareKey> key = LoadContainerSoftwareKey(container, keySpec);
  if (!key || EVP_PKEY_up_ref(key->Pkey()) != 1) return nullptr;
  return EvpPkeyPtr(key->Pkey());
}

KeySlotResult StoreContainerKey(const std::u16string& container, std::uint32_t keySpec, EVP_PKEY* key,
                                std::string* error) {
  auto folder = ContainerFolder(container);
  auto path = KeyFile(container, keySpec);
  if (!folder || !path) {
    SetIfWanted(error, "the container name or key spec is not valid");
    return KeySlotResult::Refused;
  }
  if (!MakeOwnerFolder(*folder, error)) return KeySlotResult::Refused;
  FolderLock lock(*folder / ".lock");
  if (!lock.Held()) {
    SetIfWanted(error, "cannot lock the key container");
    return KeySlotResult::Refused;
  }
  std::error_code ec;
  if (std::filesystem::exists(*path, ec)) {
    EvpPkeyPtr present = LoadContainerKey(container, keySpec);
    if (present && EVP_PKEY_eq(present.get(), key) == 1) return KeySlotResult::AlreadyThere;
    SetIfWanted(error, "the container's slot already holds a different key");
    return KeySlotResult::Refused;
  }
  // PEM through secure memory, so the key's encoding is wiped when the BIO goes.
  BioPtr bio(BIO_new(BIO_s_secmem()));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    SetIfWanted(error, "cannot encode the private key");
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
