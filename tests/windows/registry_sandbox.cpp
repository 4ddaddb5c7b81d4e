// The system lets a process see another key in place of a predefined root; the tests' roots are
// keys below the user's own, removed when the sandbox ends.
#include "registry_sandbox.h"

#include <windows.h>

#include <string>

namespace launcher::testing {

namespace {

int depth = 0;
std::wstring base;

HKEY make_key(const std::wstring& name) {
  HKEY key = nullptr;
  if (::RegCreateKeyExW(HKEY_CURRENT_USER, name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr) != ERROR_SUCCESS) {
    return nullptr;
  }
  return key;
}

}  // namespace

void enter_registry_sandbox() {
  if (depth++ > 0) return;
  static unsigned serial = 0;
  base = L"Software\\VelqoTests\\" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++serial);
  for (auto [root, name] : {std::pair{HKEY_CLASSES_ROOT, L"ClassesRoot"}, std::pair{HKEY_LOCAL_MACHINE, L"LocalMachine"}}) {
    HKEY key = make_key(base + L"\\" + name);
    ::RegOverridePredefKey(root, key);
    if (key != nullptr) ::RegCloseKey(key);
  }
}

void leave_registry_sandbox() {
  if (--depth > 0) return;
  ::RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
  ::RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
  ::RegDeleteTreeW(HKEY_CURRENT_USER, base.c_str());
}

}  // namespace launcher::testing
