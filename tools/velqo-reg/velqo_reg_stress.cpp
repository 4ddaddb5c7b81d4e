// Test helper of the registry store: writes numbered values as fast as it can and prints each
// number on standard output once its write has committed, so a test that kills it knows what
// must have survived.
//
//   velqo-reg-stress PREFIX FIRST COUNT [SIZE]
//
// Value i goes to HKCR\Stress\PREFIX\k<i % 16> as "v<i>", a text of SIZE characters (default 200)
// made from i. COUNT 0 writes until the process is killed. Exit status 1 on the first failed write.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/registry_store.h"

namespace {

std::wstring widen_ascii(const std::string& text) { return std::wstring(text.begin(), text.end()); }

}  // namespace

int main(int argc, char** argv) {
  using namespace launcher::platform;
  if (argc < 4) {
    std::fprintf(stderr, "usage: velqo-reg-stress PREFIX FIRST COUNT [SIZE]\n");
    return 2;
  }
  const std::wstring prefix = widen_ascii(argv[1]);
  const long long first = std::atoll(argv[2]);
  const long long count = std::atoll(argv[3]);
  const std::size_t size = argc > 4 ? static_cast<std::size_t>(std::atoll(argv[4])) : 200;
  for (long long i = first; count == 0 || i < first + count; ++i) {
    const std::wstring key = L"Stress\\" + prefix + L"\\k" + std::to_wstring(i % 16);
    const std::wstring name = L"v" + std::to_wstring(i);
    std::wstring text = L"value " + std::to_wstring(i) + L" ";
    while (text.size() < size) text += std::to_wstring(i % 10);
    long rc = reg_create_key(registry_root::classes_root, key);
    if (rc == registry_error::success) rc = reg_set_string(registry_root::classes_root, key, name, text);
    if (rc != registry_error::success) {
      std::fprintf(stderr, "velqo-reg-stress: write %lld failed with %ld\n", i, rc);
      return 1;
    }
    std::printf("%lld\n", i);
    std::fflush(stdout);
  }
  return 0;
}
