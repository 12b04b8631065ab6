// The demo upload: after an unlock string, the image is streamed in 132-byte packets, each sent
// three times without waiting for an answer, then one EOT. One rate only (9600), no progress, no
// report.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "serial/DeviceLink.h"
#include "serial/StopRequest.h"

namespace quellmark {

inline constexpr std::uint32_t kDemoRate = 9600;
// The image the demo upload sends, whatever hwpath says.
inline constexpr const char* kDemoImageFileName = "ZK900.zkhw";

// The six bytes sent before the first packet; set at build time (QUELLMARK_DEMO_UNLOCK_STRING).
inline constexpr char kDemoUnlockText[] = QUELLMARK_DEMO_UNLOCK_STRING;
static_assert(sizeof kDemoUnlockText == 7, "the demo unlock string has six ASCII bytes");

// Streams the image file over `port`. Pauses come from `pauses`. Always 1.
std::int32_t RunDemoUpload(SerialPort& port, const std::filesystem::path& image_file,
                           StopRequest& pauses);

// The demo upload as the hidden button starts it: refused while a job runs or the link is open;
// otherwise opens the link at 9600, uploads and closes it. True when it ran.
bool StartDemoUpload(DeviceLink& link, const std::string& port_name, bool job_running,
                     const std::filesystem::path& image_file, StopRequest& pauses);

}  // namespace quellmark
