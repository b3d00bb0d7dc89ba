/*
 * Converts between typed values and the bytes of data connection messages. Every read goes through
 * Take, which checks the bounds and moves the position, so a read that would pass the end raises
 * before anything is consumed. The writer appends to one string in call order, and the reader must
 * ask for the same types in the same order because values carry no type mark.
 */
#include "reportlink/wire_codec.h"

#include <cmath>

#include "engine/common/codec.h"
#include "reportlink/extended_float.h"

namespace tessel {

const uint8_t* TWireReader::Take(size_t count) {
  // The first test covers a start position beyond the end, where the unsigned subtraction would
  // wrap. Comparing with the remaining bytes also avoids position_ + count, which could overflow
  // for a huge count.
  if (position_ > end_ || count > end_ - position_) {
    throw EPressmark(Translate("Data connection message too short"));
  }
  const uint8_t* at = data_ + position_;
  position_ += count;
  return at;
}

void TWireReader::Seek(size_t position) {
  // The end itself is a valid position; the reader is then simply at its end.
  if (position > end_) throw EPressmark(Translate("Data connection message too short"));
  position_ = position;
}

uint8_t TWireReader::ReadByte() { return *Take(1); }
int32_t TWireReader::ReadInt32() { return static_cast<int32_t>(LoadLe32(Take(4))); }
int64_t TWireReader::ReadInt64() { return static_cast<int64_t>(LoadLe64(Take(8))); }
double TWireReader::ReadDouble() { return LoadLeDouble(Take(8)); }
double TWireReader::ReadExtended() { return LoadExtended(Take(EXTENDED_SIZE)); }

std::string TWireReader::ReadString() {
  const int32_t length = ReadInt32();
  if (length < 0) throw EPressmark(Translate("Data connection message too short"));
  return ReadBytes(static_cast<size_t>(length));
}

std::string TWireReader::ReadBytes(size_t count) {
  const uint8_t* at = Take(count);
  return std::string(reinterpret_cast<const char*>(at), count);
}

void TWireWriter::WriteInt32(int32_t value) {
  uint8_t b[4];
  StoreLe32(b, static_cast<uint32_t>(value));
  bytes_.append(reinterpret_cast<char*>(b), 4);
}

void TWireWriter::WriteInt64(int64_t value) {
  uint8_t b[8];
  StoreLe64(b, static_cast<uint64_t>(value));
  bytes_.append(reinterpret_cast<char*>(b), 8);
}

void TWireWriter::WriteDouble(double value) {
  uint8_t b[8];
  StoreLeDouble(b, value);
  bytes_.append(reinterpret_cast<char*>(b), 8);
}

void TWireWriter::WriteExtended(double value) {
  uint8_t b[EXTENDED_SIZE];
  StoreExtended(b, value);
  bytes_.append(reinterpret_cast<char*>(b), EXTENDED_SIZE);
}

void TWireWriter::WriteString(const std::string& value) {
  WriteInt32(static_cast<int32_t>(value.size()));
  bytes_ += value;
}

// Scaling and rounding keep four decimals: 1.23456 becomes 12346 and comes back as 1.2346. llround
// takes halves away from zero.
int64_t CurrencyToWire(double value) { return static_cast<int64_t>(std::llround(value * 10000.0)); }
double CurrencyFromWire(int64_t value) { return static_cast<double>(value) / 10000.0; }

}  // namespace tessel
