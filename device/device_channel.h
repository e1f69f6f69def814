// SPDX-License-Identifier: MIT
// The channel to the camera driver: opening the device, device-control requests, the 6-byte
// vendor command with its 6-byte reply, plain reads, and closing.
#pragma once

#include "platform/platform.h"

#include <array>
#include <cstdint>
#include <memory>

namespace quvira {

// An open driver handle; null is the invalid handle.
using DeviceHandle = std::unique_ptr<platform::Device>;

// The 6-byte vendor command: byte 0 the command code, bytes 1 and 2 the picture number (the
// 0-based index plus 1, little-endian, commands 25 and 26 only), bytes 3 to 5 zero.
struct CommandBlock {
    std::array<uint8_t, 6> bytes{};
};
using CommandReply = std::array<uint8_t, 6>;

// A command block without a picture number.
CommandBlock MakeCommand(uint8_t command);
// A command block for the picture of 0-based `index`: number index + 1, modulo 65,536.
CommandBlock MakePictureCommand(uint8_t command, int32_t index);

// Builds \\.\ + `name` and opens it through the platform's device provider; null on failure.
DeviceHandle OpenDevice(const char *name);
// One device-control request; false on an invalid handle.
bool SendRequest(platform::Device *handle, uint32_t code, const void *input, uint32_t inputSize,
                 void *output, uint32_t outputSize, uint32_t *bytesReturned);
// IOCTL_CAM_COMMAND with the block as input; clears `reply` first. `bytesReturned` receives the
// reply length the driver reports (a reply counts only when it is exactly 6).
bool SendCommand(platform::Device *handle, const CommandBlock &block, CommandReply &reply,
                 uint32_t *bytesReturned);
// One synchronous read of at most `count` bytes; `count` receives the bytes delivered.
bool ReadData(platform::Device *handle, void *buffer, uint32_t *count);
// Sends IOCTL_CAM_STOP (result ignored) and closes the handle, leaving it invalid.
void CloseDevice(DeviceHandle &handle);

} // namespace quvira
