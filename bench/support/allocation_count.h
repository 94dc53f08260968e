// Counts every heap allocation of a benchmark program, C++ and C alike (the
// protobuf unpacker allocates with malloc), by wrapping the C library's
// allocator. Include it in exactly one file of the program. Sanitizer
// builds bring their own allocator; there the count stays 0.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

inline std::atomic<uint64_t> g_allocations{0};

#if defined(__SANITIZE_ADDRESS__)
#define ZEL_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEL_COUNT_ALLOCATIONS 0
#endif
#endif
#ifndef ZEL_COUNT_ALLOCATIONS
#define ZEL_COUNT_ALLOCATIONS 1
#endif

#if ZEL_COUNT_ALLOCATIONS
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* malloc(size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, size);
}
}
#endif
