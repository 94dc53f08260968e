// Helpers of the message classes (private to this library): structures and
// strings built by hand are allocated with malloc, because protobuf-c frees
// every structure it is handed the same way, unpacked or not.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace sxbuild {

template <class T>
T* NewStructure(void (*init)(T*)) {
  T* structure = static_cast<T*>(std::malloc(sizeof(T)));
  init(structure);
  return structure;
}

// A fresh C string; an empty text gives null (an optional string is then not
// sent; a required one is sent empty).
inline char* CopyString(const std::string& text) {
  if (text.empty()) return nullptr;
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

inline std::string StringOf(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

inline uint32_t Low32(uint64_t value) { return static_cast<uint32_t>(value); }

}  // namespace sxbuild
