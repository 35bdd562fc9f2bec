// The --props file: JSON text, the property bag made of it, and the control loading it.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "control/module/module.h"
#include "fuzz_support.h"
#include "host/rpc/control_client.h"
#include "host/rpc/json_parse.h"
#include "host/rpc/json_values.h"

using namespace quor::platform;

namespace {

quor::host::rpc::ControlPtr g_control;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quor::fuzz::UseScratchHome();
  // Hosts create the control by its ProgID: the module registers itself in the scratch registry.
  if (DllRegisterServer() != 0) std::abort();
  std::string error;
  g_control = quor::host::rpc::CreateControl(&error);
  if (!g_control) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The host refuses a longer file before reading it.
  if (size > 64 * 1024) return 0;
  std::string why;
  auto j = quor::host::rpc::ParseJson(quor::fuzz::AsText(data, size), &why);
  if (!j) return 0;
  auto bag = quor::host::rpc::JsonToPropertyBag(*j, &why);
  if (!bag) return 0;
  DispError error;
  if (Failed(g_control->Load(*bag, &error))) return 0;
  // What was loaded saves, and the saved bag is one the host can write back as JSON.
  PropertyBag saved;
  g_control->Save(saved);
  quor::host::rpc::Dump(quor::host::rpc::PropertyBagToJson(saved));
  return 0;
}
