/*
 * Prints HRESULTs as unsigned hexadecimal, so a negative failure code carries no minus sign.
 */
#include "kivo/internal/gpu/d3d11/device/device.h"

#include <fmt/format.h>

namespace kivo::d3d11::device {

std::string Hex(int32_t hr) { return fmt::format("{:#x}", static_cast<uint32_t>(hr)); }

}  // namespace kivo::d3d11::device
