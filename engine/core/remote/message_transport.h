// Moving whole messages over a TCP socket, for the client and the server.
//
// A frame is read as its 4-byte total length, checked against the largest
// size the reader accepts before anything is allocated, then the rest in
// pieces of at most 65536 bytes; it is written in pieces of the same size.
#pragma once

#include <cstdint>

#include "engine/core/remote/remote_message.h"
#include "platform/net/tcp_socket.h"

namespace tessel {

inline constexpr size_t MESSAGE_PIECE_SIZE = 65536;

enum class TFrameRead {
  frOk,        // a whole message is in the buffer (not yet unpacked)
  frTimeout,   // nothing arrived within the first wait
  frClosed,    // the peer closed or the connection failed
  frTooLarge,  // the announced length is out of bounds
};

// Waits up to `firstWaitMs` for the start of a message (negative: without
// limit), then up to `pieceWaitMs` before each further piece; a message that
// stalls midway counts as a closed connection.
TFrameRead ReadFrame(const net::TTcpSocket& socket, TRemoteMessage& message, int32_t maxSize,
                     int32_t firstWaitMs, int32_t pieceWaitMs);
// Writes the whole message; false when the connection failed or stalled.
bool WriteFrame(const net::TTcpSocket& socket, const TRemoteMessage& message,
                int32_t pieceWaitMs);

}  // namespace tessel
