// Any command line of vantor-cli (arguments split at zero bytes): parsing
// accepts it or names the problem, and never fails silently.
#include "cli/cli_options.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<std::string> args;
  std::string current;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current += char(data[i]);
    }
  }
  args.push_back(current);
  TCliOptions options;
  std::string error;
  const bool parsed = ParseCliOptions(args, options, error);
  if (parsed == !error.empty())
    __builtin_trap();
  return 0;
}
