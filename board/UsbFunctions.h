#pragma once
// The contract of the evaluation board's library USBFunctions: two C functions that every
// board library exports, and two optional ones that the program uses only when present.

#include <cstdint>

#if defined(_WIN32)
#define USBFUNCTIONS_CALL __stdcall
// A library whose .def file alone names its exports defines this empty.
#if !defined(USBFUNCTIONS_EXPORT)
#define USBFUNCTIONS_EXPORT __declspec(dllexport)
#endif
#else
#define USBFUNCTIONS_CALL
#define USBFUNCTIONS_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

// Downloads the firmware file (full path, zero-terminated 8-bit text) into the board.
// Negative: the download failed; zero or positive: the board runs the firmware.
using LoadFirmWareFunction = int16_t(USBFUNCTIONS_CALL*)(const char* FirmwareFile);

// Sends one vendor request. Direction 1: DataLength bytes come back into DataBuffer;
// direction 0: nothing comes back. DataBuffer is never null. Result 0 = success.
using VendorIORequestFunction = int16_t(USBFUNCTIONS_CALL*)(int16_t RequestCode,
                                                            int32_t RequestValue,
                                                            int32_t RequestIndex, int16_t Direction,
                                                            int16_t DataLength,
                                                            uint8_t* DataBuffer);

// Optional export BoardDescription: what this board library is, in a short line of UTF-8 text, for
// example "Simulated board: KT5820 at 0x4A, KT5821 at 0x49". Never null; valid until the next call.
using BoardDescriptionFunction = const char*(USBFUNCTIONS_CALL*)();

// Optional export BoardLastError: the reason of the last failure the library met, in a short line
// of UTF-8 text, for example "firmware file /opt/x/KT5820FW.Hex not found"; empty when nothing has
// failed. Never null; valid until the next call into the library.
using BoardLastErrorFunction = const char*(USBFUNCTIONS_CALL*)();
}

// The request codes and bus-enable arguments the program sends.
namespace kt::usb {
inline constexpr int16_t kBusEnable = 0xDD;
inline constexpr int32_t kBusEnableValue = 0x30;
inline constexpr int32_t kBusEnableIndex = 0x33;
inline constexpr int16_t kReadWord = 0xDC;
inline constexpr int16_t kByteTransfer = 0xDE;
inline constexpr int16_t kDirectionOut = 0;
inline constexpr int16_t kDirectionIn = 1;
} // namespace kt::usb
