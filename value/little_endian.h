// Little-endian integers: the one codec for every stored integer, the
// database files' layouts and a value's payload alike.  Byte by byte, so
// neither the host's byte order nor alignment matters.
#pragma once

#include <cstdint>

namespace sgb {

inline uint16_t getUint16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | static_cast<unsigned>(p[1]) << 8);
}

inline void putUint16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

inline uint32_t getUint32(const uint8_t* p) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}

inline void putUint32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint64_t getUint64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

inline void putUint64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Signed forms: two's complement, as stored.
inline int16_t getInt16(const uint8_t* p) { return static_cast<int16_t>(getUint16(p)); }
inline void putInt16(uint8_t* p, int16_t v) { putUint16(p, static_cast<uint16_t>(v)); }
inline int32_t getInt32(const uint8_t* p) { return static_cast<int32_t>(getUint32(p)); }
inline void putInt32(uint8_t* p, int32_t v) { putUint32(p, static_cast<uint32_t>(v)); }
inline int64_t getInt64(const uint8_t* p) { return static_cast<int64_t>(getUint64(p)); }
inline void putInt64(uint8_t* p, int64_t v) { putUint64(p, static_cast<uint64_t>(v)); }

}  // namespace sgb
