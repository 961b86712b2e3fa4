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

namespace {

constexpr UINT kVersionId = 106;

// The string table stores 16 counted UTF-16 strings per block; block n + 1
// holds ids 16n to 16n + 15.
bool RewriteVersionText(const char* text) {
  HRSRC found = FindResourceA(nullptr, MAKEINTRESOURCEA(kVersionId / 16 + 1), MAKEINTRESOURCEA(6));
  if (found == nullptr) return false;
  auto* p = static_cast<WCHAR*>(LockResource(LoadResource(nullptr, found)));
  if (p == nullptr) return false;
  for (UINT i = 0; i < kVersionId % 16; ++i) p += 1 + *p;
  size_t length = std::strlen(text);
  if (length > *p) return false;
  DWORD old = 0;
  if (!VirtualProtect(p, (1 + *p) * sizeof(WCHAR), PAGE_READWRITE, &old)) return false;
  *p = static_cast<WCHAR>(length);
  for (size_t i = 0; i < length; ++i) p[1 + i] = static_cast<unsigned char>(text[i]);
  VirtualProtect(p, (1 + length) * sizeof(WCHAR), old, &old);
  return true;
}

}  // namespace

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
      if (!RewriteVersionText(argv[i] + 1)) {
        std::printf("cannot rewrite the version text\n");
        return 2;
      }
    }
  }
  std::fflush(stdout);
  return 0;
}
