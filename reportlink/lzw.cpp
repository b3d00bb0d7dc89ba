/*
 * Turns bytes into a packed stream of variable-width LZW codes and back. The encoder keeps the
 * longest string already in its table as a pending code and emits it when the next byte no longer
 * extends it. The decoder rebuilds the same table from the codes alone, so no table is ever
 * stored. Both sides must change width and clear at exactly the same code, because one wrong width
 * misreads all later bits. The bit writer and bit reader hold the position within a byte between
 * calls.
 */
#include "reportlink/lzw.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "reportlink/kp_define.h"
#include "reportlink/lumo_exception.h"

namespace tessel {

namespace {

constexpr uint32_t LZW_CLEAR = 256;
constexpr uint32_t LZW_END = 257;
constexpr uint32_t LZW_FIRST = 258;
constexpr int LZW_MIN_WIDTH = 9;
constexpr int LZW_MAX_WIDTH = 13;
constexpr uint32_t LZW_LAST = 8191;

class TBitWriter {
 public:
  // Bits collect in current_ and move to out_ once eight are there, so a code may straddle bytes.
  // Empty input gives 256 and 257 at 9 bits each: 18 bits, stored as the bytes 80 40 40 in hex.
  void Put(uint32_t code, int width) {
    for (int bit = width - 1; bit >= 0; --bit) {
      current_ = static_cast<uint8_t>((current_ << 1) | ((code >> bit) & 1));
      if (++used_ == 8) {
        out_.push_back(static_cast<char>(current_));
        current_ = 0;
        used_ = 0;
      }
    }
  }
  // Moves the buffer out, so a writer serves for one stream only.
  std::string Finish() {
    if (used_ > 0) out_.push_back(static_cast<char>(current_ << (8 - used_)));
    return std::move(out_);
  }

 private:
  std::string out_;
  uint8_t current_ = 0;
  int used_ = 0;
};

class TBitReader {
 public:
  explicit TBitReader(std::string_view data) : data_(data) {}
  // False when fewer than `width` bits are left.
  bool Get(int width, uint32_t* code) {
    // A failed read leaves both the position and *code unchanged.
    if (position_ + static_cast<size_t>(width) > data_.size() * 8) return false;
    uint32_t value = 0;
    for (int i = 0; i < width; ++i, ++position_) {
      const uint8_t byte = static_cast<uint8_t>(data_[position_ / 8]);
      value = (value << 1) | ((byte >> (7 - position_ % 8)) & 1);
    }
    *code = value;
    return true;
  }

 private:
  std::string_view data_;
  size_t position_ = 0;
};

[[noreturn]] void Invalid() { throw ELumoException(Translate("Invalid compressed data")); }

}  // namespace

std::string LzwEncode(std::string_view data) {
  TBitWriter out;
  // Strings are keyed by (prefix code, byte).
  std::unordered_map<uint32_t, uint32_t> table;
  // At most 7934 strings (codes 258 to 8191) exist between two clears, so the table does not
  // rehash while it fills.
  table.reserve(8192);
  uint32_t next = LZW_FIRST;
  int width = LZW_MIN_WIDTH;
  out.Put(LZW_CLEAR, width);
  if (!data.empty()) {
    uint32_t pending = static_cast<uint8_t>(data[0]);
    for (size_t i = 1; i < data.size(); ++i) {
      const uint8_t byte = static_cast<uint8_t>(data[i]);
      // The pending code stays below 8192, so the key fits in 21 bits and two different pairs
      // cannot share one. Code 258 followed by byte 97 gives 66145.
      const uint32_t key = (pending << 8) | byte;
      const auto found = table.find(key);
      if (found != table.end()) {
        pending = found->second;
        continue;
      }
      out.Put(pending, width);
      const uint32_t added = next++;
      table.emplace(key, added);
      if (added == LZW_LAST && width == LZW_MAX_WIDTH) {
        // The clear code must go out before the width is reset, since the decoder is still reading
        // 13 bits. The pending string then restarts as a single byte, which the decoder insists on
        // after a clear.
        out.Put(LZW_CLEAR, width);
        table.clear();
        next = LZW_FIRST;
        width = LZW_MIN_WIDTH;
      } else if (added == (1u << width) && width < LZW_MAX_WIDTH) {
        ++width;
      }
      pending = byte;
    }
    out.Put(pending, width);
    // Nothing is added for the last code, so next is the number it would have received; the
    // decoder does add a string here.
    if (next == (1u << width) && width < LZW_MAX_WIDTH) ++width;
  }
  out.Put(LZW_END, width);
  return out.Finish();
}

std::string LzwDecode(std::string_view data) {
  TBitReader in(data);
  std::string out;
  // Each string is its prefix code and last byte; strings of single bytes
  // are the codes 0-255.
  std::vector<uint32_t> prefix(LZW_LAST + 1);
  std::vector<uint8_t> last(LZW_LAST + 1);
  std::vector<uint8_t> first(LZW_LAST + 1);
  for (uint32_t c = 0; c < 256; ++c) {
    last[c] = static_cast<uint8_t>(c);
    first[c] = static_cast<uint8_t>(c);
  }
  std::string scratch;
  auto append = [&](uint32_t code) {
    // The chain runs from the last byte back to the first, so it is collected backwards and
    // appended in reverse.
    scratch.clear();
    while (code >= LZW_FIRST) {
      scratch.push_back(static_cast<char>(last[code]));
      code = prefix[code];
    }
    scratch.push_back(static_cast<char>(code));
    out.append(scratch.rbegin(), scratch.rend());
  };
  int width = LZW_MIN_WIDTH;
  uint32_t next = LZW_FIRST;
  bool cleared = false;
  bool have_previous = false;
  uint32_t previous = 0;
  for (;;) {
    uint32_t code;
    if (!in.Get(width, &code)) Invalid();  // the end code is missing
    if (code == LZW_END) break;
    if (code == LZW_CLEAR) {
      cleared = true;
      have_previous = false;
      next = LZW_FIRST;
      width = LZW_MIN_WIDTH;
      continue;
    }
    if (!cleared) Invalid();
    if (!have_previous) {
      if (code > 255) Invalid();
      out.push_back(static_cast<char>(code));
    } else {
      if (next > LZW_LAST - 1) throw ELumoException(Translate("Hash Table overflow."));
      if (code > next) Invalid();
      // The new string is the previous one and the first byte of this one;
      // a code equal to the next free code is exactly that string.
      const uint8_t head = code == next ? first[previous] : first[code];
      // The entry is stored before append runs because code may be this very entry. For "aaa" the
      // codes are 97 and 258: when 258 arrives it equals next, becomes 97 plus 97, and yields
      // "aa".
      prefix[next] = previous;
      last[next] = head;
      first[next] = first[previous];
      ++next;
      append(code);
    }
    previous = code;
    have_previous = true;
    if (next == (1u << width) && width < LZW_MAX_WIDTH) ++width;
  }
  return out;
}

}  // namespace tessel
