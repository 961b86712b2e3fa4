// A stand-in host whose only difference from its siblings is its version text
// (string 106 of its string table). It loads the module named by ZEB_FILTER and
// works through its arguments in order:
//   q       call VozurUdudUderar and print "query <result>"
//   =TEXT   rewrite string 106 in this process's loaded image to TEXT (no longer
//           than the current text), so a later query sees another version
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/filter_binding.h"
#include "tests/common/host_version.h"

int main(int argc, char** argv) {
  const char* filter = std::getenv("ZEB_FILTER");
  HMODULE module = filter != nullptr ? LoadLibraryA(filter) : nullptr;
  if (module == nullptr) {
    std::printf("cannot load %s\n", filter != nullptr ? filter : "(ZEB_FILTER unset)");
    return 2;
  }
  filterhost::FilterExports exports;
  if (filterhost::BindExports(module, &exports) != nullptr) return 2;
  auto query = exports.query;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "q") == 0) {
      QueryRecord record = {};
      std::printf("query %d\n", query(&record));
    } else if (argv[i][0] == '=') {
      if (!zebtest::RewriteHostVersion(argv[i] + 1)) {
        std::printf("cannot rewrite the version text\n");
        return 2;
      }
    }
  }
  std::fflush(stdout);
  return 0;
}
