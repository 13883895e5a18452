#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

// Takes the fuzzer's bytes a piece at a time; past the end, zeros and empty
// text, so every input means something.
class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint8_t byte() {
    if (size_ == 0) return 0;
    --size_;
    return *data_++;
  }
  uint16_t word() { return static_cast<uint16_t>(byte() | (byte() << 8)); }
  uint32_t bits32() { return static_cast<uint32_t>(word()) | (static_cast<uint32_t>(word()) << 16); }
  float anyFloat() {
    const uint32_t bits = bits32();
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  std::string text(size_t length) {
    if (length > size_) length = size_;
    std::string out(reinterpret_cast<const char*>(data_), length);
    data_ += length;
    size_ -= length;
    return out;
  }
  // Up to the next byte equal to end (dropped), or the rest.
  std::string textUntil(char end) {
    const void* found = size_ ? std::memchr(data_, end, size_) : nullptr;
    const size_t length = found ? static_cast<size_t>(static_cast<const uint8_t*>(found) - data_) : size_;
    std::string out = text(length);
    if (found) byte();
    return out;
  }
  std::string rest() { return text(size_); }
  size_t left() const { return size_; }

 private:
  const uint8_t* data_;
  size_t size_;
};
