// Reading and writing the wire values of the data connection (all integers
// little-endian):
//   string          32-bit length, then the bytes (no terminator)
//   32-bit integer  4 bytes          byte / Boolean  1 byte (0 or 1)
//   floating value  10-byte extended (extended_float.h)
//   currency, BCD   64-bit integer, the value times 10000
//   dates, times    8-byte double, days since 1899-12-30
//   64-bit integer  8 bytes          blob            32-bit length, bytes
//
// TWireReader reads within fixed bounds and raises EPressmark
// "Data connection message too short" for anything that would pass them (a
// length past the end, a negative length). TWireWriter appends to a string.
#pragma once

#include <cstdint>
#include <string>

#include "reportlink/kp_define.h"

namespace tessel {

class TWireReader {
 public:
  // Reads bytes [position, end) of `data`.
  TWireReader(const uint8_t* data, size_t end, size_t position = 0)
      : data_(data), end_(end), position_(position) {}

  size_t Position() const { return position_; }
  size_t End() const { return end_; }
  bool AtEnd() const { return position_ >= end_; }
  void Seek(size_t position);

  uint8_t ReadByte();
  int32_t ReadInt32();
  int64_t ReadInt64();
  double ReadDouble();
  double ReadExtended();
  std::string ReadString();
  // The raw bytes of `count`.
  std::string ReadBytes(size_t count);

 private:
  const uint8_t* Take(size_t count);
  const uint8_t* data_;
  size_t end_;
  size_t position_;
};

class TWireWriter {
 public:
  void WriteByte(uint8_t value) { bytes_.push_back(static_cast<char>(value)); }
  void WriteInt32(int32_t value);
  void WriteInt64(int64_t value);
  void WriteDouble(double value);
  void WriteExtended(double value);
  void WriteString(const std::string& value);
  void WriteBytes(const std::string& value) { bytes_ += value; }

  const std::string& Bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// Currency and BCD values travel as the value times 10000, rounded.
int64_t CurrencyToWire(double value);
double CurrencyFromWire(int64_t value);

}  // namespace tessel
