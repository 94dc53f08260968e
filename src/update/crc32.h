// CRC-32 of firmware images: the reflected polynomial 0xEDB88320 with all-ones
// start and final XOR (the CRC of zlib, of gzip and of U-Boot image headers).
// Eight bytes per loop pass through eight 256-entry tables, because a whole
// 13 MiB bank is checked while the station runs.
// Thread rules: stateless (the tables are constant); any thread.
#pragma once

#include <cstddef>
#include <cstdint>

// Continues a CRC over more bytes: start with 0, hand each result to the next
// call. A null pointer with length 0 returns crc unchanged.
uint32_t Crc32(uint32_t crc, const void* data, size_t length);
