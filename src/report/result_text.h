// The texts every report line is made of: the block-size label and the
// throughput figure. The text functions are pure and return their own
// strings, so concurrent workers never share a label.
#ifndef THROVA_REPORT_RESULT_TEXT_H
#define THROVA_REPORT_RESULT_TEXT_H

#include <cstdint>
#include <string>

#include "settings/settings.h"

namespace throva {

// " 1k" for 1024 and 1023, "32k" for 32767, "1000" for 1000.
std::string format_block_size(int32_t size);

// The unit a byte total is shown in: `mode` unless it is Auto, which
// chooses by the total (not the rate).
UnitMode rate_unit(int64_t bytes, UnitMode mode);

// "<figure> <unit><suffix>" for `bytes` (a total, or bytes per second with
// the suffix "/s") in `unit`, chosen beforehand (Auto counts as Bytes).
std::string figure_text(double bytes, UnitMode unit, const char* suffix);

// " <figure> <unit>/s" for `bytes` over `elapsed` units of 1/1024 s. An
// elapsed count below 1 (a phase shorter than the clock's resolution) is
// taken as 1, so the figure stays finite.
std::string rate_text(int64_t bytes, int32_t elapsed, UnitMode mode);

}  // namespace throva

#endif
