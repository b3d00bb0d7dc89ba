// A length-byte string of up to N characters, stored as one length byte
// followed by N bytes. Assignment clamps to N characters; the unused bytes
// stay zero so stored images are deterministic.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace tessel {

#pragma pack(push, 1)
template <size_t N>
struct TShortString {
  static_assert(N >= 1 && N <= 255, "a length byte holds at most 255");

  uint8_t length = 0;
  std::array<char, N> chars{};

  TShortString() = default;
  TShortString(std::string_view text) { Assign(text); }  // NOLINT: implicit by design

  void Assign(std::string_view text) {
    chars.fill(0);
    length = static_cast<uint8_t>(std::min(text.size(), N));
    std::copy_n(text.data(), length, chars.data());
  }
  TShortString& operator=(std::string_view text) {
    Assign(text);
    return *this;
  }

  // The stored characters; a length byte above N (damaged input) reads as N.
  std::string Str() const { return std::string(chars.data(), std::min<size_t>(length, N)); }
  size_t Size() const { return std::min<size_t>(length, N); }
  bool Empty() const { return length == 0; }
};
#pragma pack(pop)

static_assert(sizeof(TShortString<255>) == 256);
static_assert(sizeof(TShortString<30>) == 31);
static_assert(std::is_trivially_copyable_v<TShortString<30>>);

// Clamps a string to at most n characters (the engine's strings of up to n).
inline std::string ClampString(std::string_view text, size_t n) {
  return std::string(text.substr(0, std::min(text.size(), n)));
}

}  // namespace tessel
