// Little-endian bit reader and writer: the first bit of the stream is bit 0 of the first byte.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace speedhq::detail {

inline std::uint64_t load_le64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// Reads past the end of its bytes as zero bits; past_end() tells when that went further than any code
// could need (the stream is truncated or damaged).
class BitReader {
 public:
  BitReader(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) { refill(); }

  // At least 32 bits are available after refill().
  void refill() {
    if (count_ >= 32) return;
    if (end_ - p_ >= 8) {
      cache_ |= load_le64(p_) << count_;
      p_ += (63 - count_) >> 3;
      count_ |= 56;
      return;
    }
    while (count_ <= 56) {
      std::uint64_t b = 0;
      if (p_ < end_) b = *p_++;
      else zero_bytes_ += 1;
      cache_ |= b << count_;
      count_ += 8;
    }
  }
  std::uint32_t peek(int n) const { return std::uint32_t(cache_) & ((1u << n) - 1); }
  void skip(int n) {
    cache_ >>= n;
    count_ -= n;
  }
  std::uint32_t read(int n) {
    const std::uint32_t v = peek(n);
    skip(n);
    return v;
  }
  bool past_end() const { return zero_bytes_ > 8; }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
  std::uint64_t cache_ = 0;
  int count_ = 0;
  int zero_bytes_ = 0;
};

// Writes into [data, data + capacity); bits beyond the capacity are counted but not stored.
class BitWriter {
 public:
  BitWriter(std::uint8_t* data, std::size_t capacity) : data_(data), capacity_(capacity) {}

  // length <= 32
  void put(std::uint32_t bits, int length) {
    acc_ |= std::uint64_t(bits) << count_;
    count_ += length;
    if (count_ >= 32) {
      emit(std::uint32_t(acc_), 4);
      acc_ >>= 32;
      count_ -= 32;
    }
  }
  // Pads the last byte with zero bits.
  void flush() {
    if (count_ > 0) emit(std::uint32_t(acc_), (count_ + 7) / 8);
    acc_ = 0;
    count_ = 0;
  }
  // Bytes written so far (after flush(), every bit).
  std::size_t size() const { return pos_; }
  bool overflowed() const { return pos_ > capacity_; }

 private:
  void emit(std::uint32_t v, int bytes) {
    if (pos_ + 4 <= capacity_ && bytes == 4) {
      if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
      std::memcpy(data_ + pos_, &v, 4);
    } else {
      for (int i = 0; i < bytes; ++i)
        if (pos_ + i < capacity_) data_[pos_ + i] = std::uint8_t(v >> (8 * i));
    }
    pos_ += bytes;
  }

  std::uint8_t* data_;
  std::size_t capacity_;
  std::size_t pos_ = 0;
  std::uint64_t acc_ = 0;
  int count_ = 0;
};

}  // namespace speedhq::detail
