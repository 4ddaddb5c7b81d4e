// Fuzz target for the command-line rules: arguments quoted by those rules and joined with blanks
// split back into the same arguments (the game's start URL among its switches included), and
// any text splits without a crash into arguments that quote and split to themselves.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/utf8.h"

namespace {

using launcher::platform::quote_argument;
using launcher::platform::split_command_line;

std::wstring joined(const std::vector<std::wstring>& arguments) {
  std::wstring line;
  for (const auto& a : arguments) {
    if (!line.empty()) line.push_back(L' ');
    line += quote_argument(a);
  }
  return line;
}

// Arguments are whatever a narrow text widens to (start URLs, paths), NUL characters included.
std::wstring next_argument(FuzzedDataProvider& input) {
  return launcher::platform::from_utf8(input.ConsumeRandomLengthString(256));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  switch (input.ConsumeIntegralInRange<int>(0, 2)) {
    case 0: {  // a list of arguments
      std::vector<std::wstring> arguments;
      const int count = input.ConsumeIntegralInRange<int>(0, 8);
      for (int i = 0; i < count; ++i) arguments.push_back(next_argument(input));
      if (split_command_line(joined(arguments)) != arguments) std::abort();
      break;
    }
    case 1: {  // the game's switches: the start URL follows "/connect:" in the same argument
      const std::wstring url = next_argument(input);
      const bool fullscreen = input.ConsumeBool();
      std::wstring line = L" /heartbeat:20000 /connect:" + quote_argument(url);
      if (fullscreen) line += L" /fullscreen";
      std::vector<std::wstring> expected = {L"/heartbeat:20000", L"/connect:" + url};
      if (fullscreen) expected.emplace_back(L"/fullscreen");
      if (split_command_line(line) != expected) std::abort();
      break;
    }
    default: {  // any text
      const std::wstring text = launcher::platform::from_utf8(input.ConsumeRemainingBytesAsString());
      const auto arguments = split_command_line(text);
      for (const auto& a : arguments) {
        if (a.size() > text.size()) std::abort();
      }
      if (split_command_line(joined(arguments)) != arguments) std::abort();
      break;
    }
  }
  return 0;
}
