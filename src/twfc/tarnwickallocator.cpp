/*
 * Serves memory for JSON values from a chain of malloc'ed chunks. Malloc cuts pieces from the head
 * chunk, and AddChunk puts a new chunk in front when a request does not fit. Single pieces are not
 * given back; Clear and the destructor free the chunks, which ends every pointer handed out. Size
 * and Capacity walk the same chain.
 */
#include "twfc/tarnwickallocator.h"

#include <rapidjson/rapidjson.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {
// Requests are rounded to the alignment the JSON library needs for its
// values: 4 bytes suffice on the 32-bit board, but a 64-bit build stores
// pointers and doubles that need 8.
inline size_t Align(size_t size) { return static_cast<size_t>(RAPIDJSON_ALIGN(size)); }
}  // namespace

TarnwickMemoryPoolAllocator::TarnwickMemoryPoolAllocator(size_t chunkCapacity)
    : m_chunkCapacity(chunkCapacity ? chunkCapacity : kDefaultChunkCapacity) {}

TarnwickMemoryPoolAllocator::~TarnwickMemoryPoolAllocator() { Clear(); }

void TarnwickMemoryPoolAllocator::Clear() {
  while (m_chunkHead) {
    // Read before the free, since the link lies in the freed block.
    ChunkHeader* previous = m_chunkHead->previous;
    std::free(m_chunkHead);
    m_chunkHead = previous;
  }
}

size_t TarnwickMemoryPoolAllocator::Capacity() const {
  size_t capacity = 0;
  for (ChunkHeader* c = m_chunkHead; c; c = c->previous) capacity += c->capacity;
  return capacity;
}

size_t TarnwickMemoryPoolAllocator::Size() const {
  size_t size = 0;
  for (ChunkHeader* c = m_chunkHead; c; c = c->previous) size += c->size;
  return size;
}

bool TarnwickMemoryPoolAllocator::AddChunk(size_t capacity) {
  void* memory = std::malloc(Align(sizeof(ChunkHeader)) + capacity);
  if (!memory) return false;
  ChunkHeader* chunk = static_cast<ChunkHeader*>(memory);
  chunk->capacity = capacity;
  chunk->size = 0;
  chunk->previous = m_chunkHead;
  m_chunkHead = chunk;
  return true;
}

void* TarnwickMemoryPoolAllocator::Malloc(size_t size) {
  if (size == 0) return nullptr;
  size = Align(size);
  if (!m_chunkHead || m_chunkHead->size + size > m_chunkHead->capacity) {
    // An oversized request gets a chunk of its own size; the unused rest of the former head is not
    // used again.
    if (!AddChunk(size > m_chunkCapacity ? size : m_chunkCapacity)) return nullptr;
  }
  char* base = reinterpret_cast<char*>(m_chunkHead) + Align(sizeof(ChunkHeader));
  void* piece = base + m_chunkHead->size;
  m_chunkHead->size += size;
  return piece;
}

void* TarnwickMemoryPoolAllocator::Realloc(void* original, size_t originalSize, size_t newSize) {
  if (!original) return Malloc(newSize);
  if (newSize == 0) return nullptr;
  originalSize = Align(originalSize);
  newSize = Align(newSize);
  if (originalSize >= newSize) return original;

  // The last piece of the current chunk can grow where it stands.
  char* base = reinterpret_cast<char*>(m_chunkHead) + Align(sizeof(ChunkHeader));
  // Example: with 64 bytes used, a last piece of 16 starts at 48; growing it to 40 adds 24 and
  // makes 88.
  if (static_cast<char*>(original) == base + m_chunkHead->size - originalSize) {
    size_t increment = newSize - originalSize;
    if (m_chunkHead->size + increment <= m_chunkHead->capacity) {
      m_chunkHead->size += increment;
      return original;
    }
  }
  void* moved = Malloc(newSize);
  if (!moved) return nullptr;
  // The old bytes are still there to copy even if Malloc added a chunk, since chunks are freed
  // only in Clear.
  std::memcpy(moved, original, originalSize);
  return moved;
}
