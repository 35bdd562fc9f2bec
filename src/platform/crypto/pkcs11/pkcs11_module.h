#pragma once
// A PKCS#11 module as the token providers use it: loaded through p11-kit without p11-kit's
// coordination (we alone initialise and finalise it), and initialised again when it sees new
// tokens only then. Operations hold UseLock shared for as long as they use any handle of the
// module; initialising it again takes it exclusively, so it never happens under one of them.
#include <p11-kit/p11-kit.h>
#include <p11-kit/pkcs11.h>

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/handles/c_handle.h"

namespace quor::platform::crypto {

// A function list p11_kit_module_load or p11_kit_modules_load gave: released, which unloads
// the module once nothing else holds it.
using ModuleFunctionsPtr = CHandle<CK_FUNCTION_LIST, &p11_kit_module_release>;

class Pkcs11Module {
 public:
  Pkcs11Module(ModuleFunctionsPtr functions, std::string name, std::string file);
  ~Pkcs11Module();
  Pkcs11Module(const Pkcs11Module&) = delete;
  Pkcs11Module& operator=(const Pkcs11Module&) = delete;

  // With OS locking, for a module used from several threads. False, with the reason in
  // *error, when the module refuses.
  bool Initialize(std::string* error);
  // Under UseLock held exclusively: every session of the module is gone afterwards.
  bool Reinitialize(std::string* error);

  CK_FUNCTION_LIST& F() const { return *m_functions; }
  const std::string& Name() const { return m_name; }
  const std::string& File() const { return m_file; }
  std::shared_mutex& UseLock() { return m_use; }
  // Counts initialisations: handles from an earlier one are never used again. Read under UseLock.
  std::uint64_t Generation() const { return m_generation; }
  bool Initialized() const { return m_initialized; }
  // Whether the module takes C_WaitForSlotEvent, for those who wait for tokens to come and go.
  bool ReportsSlotEvents() const { return m_reportsSlotEvents; }
  // Whether it has slots and none is a removable device (a software token such as SoftHSM2):
  // such a module's tokens change only when it is initialised again, whatever it says of
  // events.
  bool FixedSlots() const { return m_fixedSlots; }

  // The slots with a token in them, in the module's order.
  std::vector<CK_SLOT_ID> SlotsWithTokens();
  // Whether a slot event is waiting (without blocking); false for a module without events.
  bool SlotEventPending();

 private:
  void Finalize();

  ModuleFunctionsPtr m_functions;
  std::string m_name, m_file;
  std::shared_mutex m_use;
  std::uint64_t m_generation = 0;
  bool m_initialized = false;
  bool m_reportsSlotEvents = false;
  bool m_fixedSlots = false;
};

struct ModuleSet {
  std::vector<std::shared_ptr<Pkcs11Module>> modules;  // registry ones first, then the files named
  std::vector<std::string> problems;                   // one sentence per module skipped
};

// The modules registered with p11-kit (when `useRegistry`; modules of its trust policy, which
// hold trust anchors and no keys, left out), then the module files named. A file loaded both
// ways is loaded once; a module that does not load or initialise is skipped, and so is a
// named file that others could have changed (platform/trusted_file.h), unopened if it is no
// regular file.
ModuleSet LoadModules(bool useRegistry, const std::vector<std::string>& files);

}  // namespace quor::platform::crypto
