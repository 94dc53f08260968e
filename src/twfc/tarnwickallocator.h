// The pool allocator of the station's JSON documents. A document's values are
// carved from large chunks and all freed at once with the allocator, which
// keeps the many small allocations of a parse or a build cheap.
// Thread rules: an allocator belongs to one document and is used by one
// thread at a time; it has no lock.
#pragma once

#include <cstddef>

class TarnwickMemoryPoolAllocator {
 public:
  // Tells the JSON library that Free does nothing: memory comes back only
  // when the allocator is cleared or destroyed.
  static const bool kNeedFree = false;
  static const size_t kDefaultChunkCapacity = 65536;

  explicit TarnwickMemoryPoolAllocator(size_t chunkCapacity = kDefaultChunkCapacity);
  ~TarnwickMemoryPoolAllocator();
  TarnwickMemoryPoolAllocator(const TarnwickMemoryPoolAllocator&) = delete;
  TarnwickMemoryPoolAllocator& operator=(const TarnwickMemoryPoolAllocator&) = delete;

  // Returns memory aligned for any JSON value, or null for a size of 0 or
  // when the system has no memory left.
  void* Malloc(size_t size);
  // Shrinking keeps the memory; growing extends it in place when it is the
  // last piece of the current chunk and the chunk has room, else copies.
  void* Realloc(void* original, size_t originalSize, size_t newSize);
  static void Free(void*) {}

  // Releases every chunk; all memory handed out before becomes invalid.
  void Clear();
  // Total capacity and used bytes of all chunks.
  size_t Capacity() const;
  size_t Size() const;

 private:
  struct ChunkHeader {
    size_t capacity;
    size_t size;
    ChunkHeader* previous;
  };
  bool AddChunk(size_t capacity);

  ChunkHeader* m_chunkHead = nullptr;
  size_t m_chunkCapacity;
};
