#include "platform/crypto/pkcs11/pkcs11_module.h"

#include <dlfcn.h>
#include <p11-kit/p11-kit.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/crypto/pkcs11/pkcs11_call.h"
#include "platform/handles/c_handle.h"
#include "platform/os/out_param.h"
#include "platform/os/trusted_file.h"

namespace quor::platform::crypto {
namespace {

using CText = CHandle<char, &std::free>;

// Slots a module may report: more would be a module gone wrong.
constexpr CK_ULONG kMaxSlots = 1024;

std::string MessageOrUnknown() {
  const char* message = p11_kit_message();
  return message && *message ? message : "no reason given";
}

// A module's identity is the file its functions live in, so that a module named by two
// paths (a link, the registry's relative name) is the same module.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId&) const = default;
};
std::optional<FileId> FileIdOf(CK_FUNCTION_LIST* functions) {
  Dl_info info{};
  if (!functions || !functions->C_GetInfo || dladdr(reinterpret_cast<void*>(functions->C_GetInfo), &info) == 0 ||
      !info.dli_fname)
    return std::nullopt;
  struct stat st {};
  if (stat(info.dli_fname, &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

// A module file is loaded by the name of its checked descriptor, and the loader knows a
// module by the name it was loaded by: were that descriptor closed, its number could name
// another file later and the loader would hand back the old module for it. So each file's
// descriptor stays open for the process, one per file, and loading the file again uses it.
int KeptDescriptor(UniqueFd fd, const struct stat& st) {
  static std::mutex lock;
  static auto* kept = new std::map<std::pair<dev_t, ino_t>, UniqueFd>();
  std::lock_guard hold(lock);
  // A file already kept keeps its first descriptor; this one closes.
  return kept->try_emplace({st.st_dev, st.st_ino}, std::move(fd)).first->second.Get();
}

}  // namespace

Pkcs11Module::Pkcs11Module(ModuleFunctionsPtr functions, std::string name, std::string file)
    : m_functions(std::move(functions)), m_name(std::move(name)), m_file(std::move(file)) {}

// The function list is released after this, with the module finalised.
Pkcs11Module::~Pkcs11Module() { Finalize(); }

bool Pkcs11Module::Initialize(std::string* error) {
  if (m_initialized) return true;
  CK_C_INITIALIZE_ARGS args{};
  args.flags = CKF_OS_LOCKING_OK;
  if (const CkResult init = QUOR_CK(*m_functions, C_Initialize, &args); !init) {
    SetIfWanted(error, std::string("it did not initialise: ") + p11_kit_strerror(init.rv));
    return false;
  }
  m_initialized = true;
  ++m_generation;
  CK_SLOT_ID slot = 0;
  const CK_RV event = QUOR_CK(*m_functions, C_WaitForSlotEvent, CKF_DONT_BLOCK, &slot, nullptr).rv;
  m_reportsSlotEvents = event == CKR_OK || event == CKR_NO_EVENT;
  m_fixedSlots = true;
  CK_ULONG count = 0;
  std::vector<CK_SLOT_ID> slots;
  if (QUOR_CK(*m_functions, C_GetSlotList, CK_FALSE, nullptr, &count) && count <= kMaxSlots) {
    slots.resize(count);
    if (!QUOR_CK(*m_functions, C_GetSlotList, CK_FALSE, slots.data(), &count)) count = 0;
    slots.resize(std::min<CK_ULONG>(count, slots.size()));
  }
  // No slot at all (a card framework with no reader yet) says nothing: such a module finds
  // readers when asked for its slots.
  if (slots.empty()) m_fixedSlots = false;
  for (CK_SLOT_ID slot : slots) {
    CK_SLOT_INFO info{};
    if (QUOR_CK(*m_functions, C_GetSlotInfo, slot, &info) && (info.flags & CKF_REMOVABLE_DEVICE)) m_fixedSlots = false;
  }
  return true;
}

bool Pkcs11Module::Reinitialize(std::string* error) {
  Finalize();
  return Initialize(error);
}

void Pkcs11Module::Finalize() {
  if (!m_initialized) return;
  QUOR_CK_CLEANUP(*m_functions, C_Finalize, nullptr);
  m_initialized = false;
}

std::vector<CK_SLOT_ID> Pkcs11Module::SlotsWithTokens() {
  std::vector<CK_SLOT_ID> slots;
  if (!m_initialized) return slots;
  for (int attempt = 0; attempt < 3; ++attempt) {
    CK_ULONG count = 0;
    if (!QUOR_CK(*m_functions, C_GetSlotList, CK_TRUE, nullptr, &count)) return {};
    if (count > kMaxSlots) return {};
    slots.resize(count);
    if (const CkResult listed = QUOR_CK(*m_functions, C_GetSlotList, CK_TRUE, slots.data(), &count); !listed) {
      // A token that arrived between the two calls: ask again.
      if (listed.rv == CKR_BUFFER_TOO_SMALL) continue;
      return {};
    }
    slots.resize(count);
    return slots;
  }
  return {};
}

bool Pkcs11Module::SlotEventPending() {
  if (!m_initialized || !m_reportsSlotEvents) return false;
  CK_SLOT_ID slot = 0;
  return static_cast<bool>(QUOR_CK(*m_functions, C_WaitForSlotEvent, CKF_DONT_BLOCK, &slot, nullptr));
}

ModuleSet LoadModules(bool useRegistry, const std::vector<std::string>& files) {
  ModuleSet set;
  std::vector<FileId> loaded;
  auto add = [&](ModuleFunctionsPtr functions, std::string name, std::string file) {
    auto id = FileIdOf(functions.get());
    for (const auto& known : loaded) {
      if (id && *id == known) return;
    }
    auto module = std::make_shared<Pkcs11Module>(std::move(functions), name, file);
    std::string problem;
    if (!module->Initialize(&problem)) {
      set.problems.push_back("Skipped the PKCS#11 module " + name + " (" + file + "): " + problem);
      return;
    }
    if (id) loaded.push_back(*id);
    set.modules.push_back(std::move(module));
  };

  if (useRegistry) {
    // The array is the caller's to free; each module in it is released on its own.
    CHandle<CK_FUNCTION_LIST*, &std::free> registered(p11_kit_modules_load(nullptr, P11_KIT_MODULE_UNMANAGED));
    if (!registered) set.problems.push_back("The modules registered with p11-kit did not load: " + MessageOrUnknown());
    std::vector<ModuleFunctionsPtr> owned;
    for (CK_FUNCTION_LIST** m = registered.get(); m && *m; ++m) owned.emplace_back(*m);
    for (auto& functions : owned) {
      CText name(p11_kit_module_get_name(functions.get()));
      CText file(p11_kit_module_get_filename(functions.get()));
      CText trust(p11_kit_config_option(functions.get(), "trust-policy"));
      if (trust && std::string(trust.get()) == "yes") continue;
      std::string fileText = file ? file.get() : "";
      add(std::move(functions), name ? name.get() : fileText, fileText);
    }
  }
  for (const auto& file : files) {
    // The module runs as the user: loaded only if nobody else could have put it there, and
    // through the descriptor that was checked, so that the file checked is the file loaded.
    struct stat st {};
    std::string why;
    UniqueFd fd = OpenTrustedFile(file, Links::Followed, &st, &why);
    if (!fd.Valid()) {
      set.problems.push_back("Skipped the PKCS#11 module " + file + ": " + (why.empty() ? "it does not exist" : why));
      continue;
    }
    const std::string byDescriptor = "/proc/self/fd/" + std::to_string(KeptDescriptor(std::move(fd), st));
    ModuleFunctionsPtr functions(p11_kit_module_load(byDescriptor.c_str(), P11_KIT_MODULE_UNMANAGED));
    if (!functions) {
      set.problems.push_back("Skipped the PKCS#11 module " + file + ": it did not load: " + MessageOrUnknown());
      continue;
    }
    add(std::move(functions), file, file);
  }
  return set;
}

}  // namespace quor::platform::crypto
