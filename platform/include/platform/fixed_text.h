// Text built in a fixed buffer with no allocation, for code that runs where allocating is not
// safe (a fault handler). The text is always ended by a zero; what does not fit is left out.
#pragma once

#include <cstddef>
#include <cstdint>

namespace launcher::platform {

struct fixed_text {
  char* data;
  std::size_t capacity;
  std::size_t size = 0;

  void add(const char* text) {
    while (*text != '\0' && size + 1 < capacity) data[size++] = *text++;
    data[size] = '\0';
  }
  // The number in the base (up to 16), with leading zeros up to `min_digits` digits.
  void add_unsigned(std::uint64_t value, unsigned base = 10, int min_digits = 1) {
    char digits[32];
    int n = 0;
    do {
      const unsigned digit = static_cast<unsigned>(value % base);
      digits[n++] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
      value /= base;
    } while (value != 0 && n < 32);
    while (n < min_digits && n < 32) digits[n++] = '0';
    while (n > 0 && size + 1 < capacity) data[size++] = digits[--n];
    data[size] = '\0';
  }
  void add_hex(std::uint64_t value) {
    add("0x");
    add_unsigned(value, 16);
  }
};

}  // namespace launcher::platform
