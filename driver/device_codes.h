// SPDX-License-Identifier: MIT
// Device-control request codes, vendor commands and their reply statuses of the camera driver.
#pragma once

#include "decode/stored_format.h" // the stored-picture format the picture commands carry

#include <cstdint>

namespace quvira {

// Device name and path of the camera driver.
inline constexpr const char *kDeviceName = "TavrelUsbDv";
inline constexpr const char *kDevicePath = "\\\\.\\TavrelUsbDv";

// Codes are built from the generic device type 0x22, any access and buffered transfer:
// code = 0x220000 + 4 x function.
constexpr uint32_t DeviceRequestCode(uint32_t function) { return 0x220000u + 4u * function; }

inline constexpr uint32_t IOCTL_CAM_SET_RESOLUTION = DeviceRequestCode(0);  // in: 4-byte index
inline constexpr uint32_t IOCTL_CAM_STOP = DeviceRequestCode(1);            // no data
inline constexpr uint32_t IOCTL_CAM_START_VIDEO = DeviceRequestCode(2);     // no data
inline constexpr uint32_t IOCTL_CAM_SET_MODE = DeviceRequestCode(3);        // in: 4-byte mode
inline constexpr uint32_t IOCTL_CAM_SETUP_4 = DeviceRequestCode(4);         // in: 4-byte 1
inline constexpr uint32_t IOCTL_CAM_SETUP_5 = DeviceRequestCode(5);         // in: 4-byte 0
inline constexpr uint32_t IOCTL_CAM_COMMAND = DeviceRequestCode(10);        // 6 in, 6 out
inline constexpr uint32_t IOCTL_CAM_SET_PROPERTIES = DeviceRequestCode(11); // 20 in, 20 out
inline constexpr uint32_t IOCTL_CAM_SETUP_12 = DeviceRequestCode(12);       // in: 4-byte 0

// Vendor commands: byte 0 of the 6-byte command block.
inline constexpr uint8_t CMD_ERASE_ALL = 5;
inline constexpr uint8_t CMD_DSC_MODE = 22;
inline constexpr uint8_t CMD_PICTURE_COUNT = 24;
inline constexpr uint8_t CMD_PICTURE_INFO = 25;
inline constexpr uint8_t CMD_PICTURE_READ = 26;

// Reply status byte each command expects (CMD_PICTURE_COUNT's status is not tested).
inline constexpr uint8_t kStatusEraseAll = 0x85;
inline constexpr uint8_t kStatusDscMode = 0x96;
inline constexpr uint8_t kStatusPictureInfo = 0x99;
inline constexpr uint8_t kStatusPictureRead = 0x9A;

inline constexpr uint32_t kCommandSize = 6; // command block and reply
inline constexpr uint32_t kPropertyRequestSize = 20;
inline constexpr uint32_t kPropertyCount = 10;

} // namespace quvira
