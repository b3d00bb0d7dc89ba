#include "engine/core/remote/message_transport.h"

#include <algorithm>

#include "engine/common/codec.h"

namespace tessel {

TFrameRead ReadFrame(const net::TTcpSocket& socket, TRemoteMessage& message, int32_t maxSize,
                     int32_t firstWaitMs, int32_t pieceWaitMs) {
  const int w = socket.WaitForData(firstWaitMs);
  if (w == 0) return TFrameRead::frTimeout;
  if (w < 0) return TFrameRead::frClosed;
  uint8_t lengthBytes[4];
  if (!socket.ReceiveAll(lengthBytes, 4, pieceWaitMs)) return TFrameRead::frClosed;
  const int32_t total = static_cast<int32_t>(LoadLe32(lengthBytes));
  if (total < MESSAGE_HEADER_SIZE || total > maxSize) return TFrameRead::frTooLarge;
  message.ResizeForReceive(total);
  uint8_t* p = message.Bytes();
  p[0] = lengthBytes[0];
  p[1] = lengthBytes[1];
  p[2] = lengthBytes[2];
  p[3] = lengthBytes[3];
  int32_t done = 4;
  while (done < total) {
    const size_t piece = std::min<size_t>(MESSAGE_PIECE_SIZE, static_cast<size_t>(total - done));
    if (!socket.ReceiveAll(p + done, piece, pieceWaitMs)) return TFrameRead::frClosed;
    done += static_cast<int32_t>(piece);
  }
  return TFrameRead::frOk;
}

bool WriteFrame(const net::TTcpSocket& socket, const TRemoteMessage& message,
                int32_t pieceWaitMs) {
  const uint8_t* p = message.Bytes();
  size_t left = static_cast<size_t>(message.TotalLength());
  while (left > 0) {
    const size_t piece = std::min(left, MESSAGE_PIECE_SIZE);
    if (!socket.SendAll(p, piece, pieceWaitMs)) return false;
    p += piece;
    left -= piece;
  }
  return true;
}

}  // namespace tessel
