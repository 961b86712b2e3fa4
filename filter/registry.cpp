#include "filter/registry.h"

#include <cstring>

#include "filter/settings_location.h"

namespace {

// Owns one opened key and closes it on every return path. Call Open once per object: a second
// success would overwrite the handle the destructor has to close.
class Key {
 public:
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    if (key_) RegCloseKey(key_);
  }
  bool Open(HKEY parent, const char* name) { return RegOpenKeyExA(parent, name, 0, KEY_READ, &key_) == ERROR_SUCCESS; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

}  // namespace

int ReadHostRegistryValue(const char* keyPath, const char* valueName, char* buffer, size_t capacity) {
  HKEY root = HKEY_LOCAL_MACHINE;
  const char* first = "SOFTWARE";
  if (keyPath[0] == '*') {
    root = HKEY_CURRENT_USER;
    first = "Software";
    ++keyPath;
  }
  Key software, maker, product, rest;
  if (!software.Open(root, first) || !maker.Open(software.get(), kHostMakerKey) ||
      !product.Open(maker.get(), kHostProductKey))
    return kRegistryNone;
  HKEY target = product.get();
  if (keyPath[0] != '\0') {
    if (!rest.Open(product.get(), keyPath)) return kRegistryNone;
    target = rest.get();
  }

  // One byte more than the scratch size, so that even a full value ends in NUL.
  BYTE scratch[kRegistryValueSize + 1] = {};
  DWORD type = 0;
  DWORD size = kRegistryValueSize;
  if (RegQueryValueExA(target, valueName, nullptr, &type, scratch, &size) != ERROR_SUCCESS) return kRegistryNone;
  if (type == REG_SZ) {
    if (capacity == 0) return kRegistryNone;
    size_t length = strnlen(reinterpret_cast<const char*>(scratch), kRegistryValueSize);
    if (length >= capacity) length = capacity - 1;
    std::memcpy(buffer, scratch, length);
    buffer[length] = '\0';
    return kRegistryString;
  }
  if (type == REG_DWORD && size == sizeof(DWORD) && capacity >= sizeof(DWORD)) {
    std::memcpy(buffer, scratch, sizeof(DWORD));
    return kRegistryNumber;
  }
  return kRegistryNone;
}
