// SPDX-License-Identifier: MIT
// The channel to the camera driver: device path, requests, vendor commands, reads, closing.
#include "device/device_channel.h"

#include "driver/device_codes.h"
#include "services/current_services.h"

#include <algorithm>
#include <cstdio>

namespace quvira {

CommandBlock MakeCommand(uint8_t command) {
    CommandBlock block;
    block.bytes[0] = command;
    return block;
}

CommandBlock MakePictureCommand(uint8_t command, int32_t index) {
    // The camera numbers its pictures from 1. Unsigned arithmetic keeps index + 1 defined for
    // every int; only the low 16 bits travel.
    const uint32_t number = static_cast<uint32_t>(index) + 1u;
    CommandBlock block = MakeCommand(command);
    block.bytes[1] = static_cast<uint8_t>(number & 0xFFu);
    block.bytes[2] = static_cast<uint8_t>((number >> 8) & 0xFFu);
    return block;
}

DeviceHandle OpenDevice(const char *name) {
    if (!name)
        return nullptr;
    // The path is assembled in a fixed 64-byte buffer; a name that does not fit is not opened
    // rather than opened under a cut-off path.
    char path[64];
    const int length = std::snprintf(path, sizeof path, "\\\\.\\%s", name);
    if (length < 0 || static_cast<size_t>(length) >= sizeof path)
        return nullptr;
    return services::CurrentServices().devices->Open(path);
}

bool SendRequest(platform::Device *handle, uint32_t code, const void *input, uint32_t inputSize,
                 void *output, uint32_t outputSize, uint32_t *bytesReturned) {
    uint32_t returned = 0;
    bool ok = false;
    if (handle)
        ok = handle->Control(code, input, inputSize, output, outputSize, &returned);
    if (bytesReturned)
        *bytesReturned = returned;
    return ok;
}

bool SendCommand(platform::Device *handle, const CommandBlock &block, CommandReply &reply,
                 uint32_t *bytesReturned) {
    reply.fill(0);
    return SendRequest(handle, IOCTL_CAM_COMMAND, block.bytes.data(), kCommandSize, reply.data(),
                       kCommandSize, bytesReturned);
}

bool ReadData(platform::Device *handle, void *buffer, uint32_t *count) {
    if (!count)
        return false;
    const uint32_t asked = *count;
    uint32_t delivered = 0;
    bool ok = false;
    if (handle)
        ok = handle->Read(buffer, asked, &delivered);
    // A driver that claims more than it was asked for cannot have written more than the
    // buffer; callers advance by this count, so it never exceeds the request.
    *count = std::min(delivered, asked);
    return ok;
}

void CloseDevice(DeviceHandle &handle) {
    if (!handle)
        return;
    uint32_t returned = 0;
    (void)SendRequest(handle.get(), IOCTL_CAM_STOP, nullptr, 0, nullptr, 0, &returned);
    handle.reset();
}

} // namespace quvira
