// Frames between the designer library (in the host process) and the
// designer program it starts: the library writes the project image to the
// program's standard input, the program writes each saved image to its
// standard output.
//
//   tag     4 bytes: "LOAD" (library to program) or "SAVE" (program to library)
//   length  32-bit little-endian count of the bytes that follow
//   payload the project image (the project container)
//
// A length above kMaxFrame is a broken channel.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tessel::designer {

inline constexpr std::string_view kLoadTag = "LOAD";
inline constexpr std::string_view kSaveTag = "SAVE";
inline constexpr uint32_t kMaxFrame = 256u << 20;
inline constexpr size_t kFrameHeader = 8;

std::string EncodeFrame(std::string_view tag, std::string_view payload);

enum class TFrameState { fsIncomplete, fsFrame, fsBroken };

// Takes the first whole frame off the front of `buffer` into `tag` and
// `payload` (fsFrame); fsIncomplete leaves `buffer` as it was.
TFrameState TakeFrame(std::string& buffer, std::string& tag, std::string& payload);

}  // namespace tessel::designer
