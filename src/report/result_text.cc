// Result text.
#include "report/result_text.h"

#include <cstdio>

namespace throva {

std::string format_block_size(int32_t size) {
  char text[16];
  // A size one short of a multiple of 1024 counts as that multiple, so 65535 is labelled 64k; -1
  // leaves remainder -1 and is printed as a plain number.
  if (size % 1024 == 0 || size % 1024 == 1023) {
    // Adding 512 before the division lifts 32767 to 33279, which gives 32. The sum is 64-bit
    // because INT32_MAX + 512 would overflow int32_t.
    std::snprintf(text, sizeof text, "%2dk", static_cast<int>((int64_t{size} + 512) / 1024));
  } else {
    std::snprintf(text, sizeof text, "%d", size);
  }
  return text;
}

UnitMode rate_unit(int64_t bytes, UnitMode mode) {
  if (mode != UnitMode::Auto) return mode;
  // Each limit is one byte below a switch point: 60 KByte here, then 60 MByte and 6 GByte.
  if (bytes <= 0xEFFF) return UnitMode::Bytes;  // negative totals too
  if (bytes <= 0x3BFFFFF) return UnitMode::KBytes;
  if (bytes <= 0x17FFFFFFFLL) return UnitMode::MBytes;
  return UnitMode::GBytes;
}

std::string figure_text(double bytes, UnitMode unit, const char* suffix) {
  char text[64];
  switch (unit) {
    case UnitMode::Auto:  // callers choose the unit first
    case UnitMode::Bytes: std::snprintf(text, sizeof text, "%0.0f Byte%s", bytes, suffix); break;
    case UnitMode::KBytes:
      std::snprintf(text, sizeof text, "%0.2f KByte%s", bytes / 1024, suffix);
      break;
    case UnitMode::MBytes:
      std::snprintf(text, sizeof text, "%0.2f MByte%s", bytes / 1024 / 1024, suffix);
      break;
    case UnitMode::GBytes:
      std::snprintf(text, sizeof text, "%0.3f GByte%s", bytes / 1024 / 1024 / 1024, suffix);
      break;
  }
  return text;
}

// The unit follows the total while the figure is the rate, so 6442450943 bytes over 6144 units
// read 1024.00 MByte/s.
std::string rate_text(int64_t bytes, int32_t elapsed, UnitMode mode) {
  const double units = elapsed < 1 ? 1.0 : static_cast<double>(elapsed);
  // Scaling by 1024 is exact, so each unit's figure is the total over the
  // elapsed units rounded once.
  return " " + figure_text(static_cast<double>(bytes) * 1024 / units, rate_unit(bytes, mode), "/s");
}

}  // namespace throva
