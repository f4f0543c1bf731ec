// The text of the live readout a terminal shows after a phase's open line:
// how far the phase has come out of its timed length, the bytes moved so
// far and the rate so far, in the units of the result lines; or, for a
// wait, what is awaited and for how long. Pure; any thread.
#ifndef THROVA_REPORT_READOUT_H
#define THROVA_REPORT_READOUT_H

#include <cstdint>
#include <string>

#include "settings/settings.h"

namespace throva {

struct ReadoutFigures {
  int32_t elapsed = 0;         // since the phase or the wait began, in 1/1024 s
  int phase_seconds = 0;       // the phase's timed length; 0 for a wait
  int64_t bytes = 0;           // a phase's bytes moved so far
  const char* word = nullptr;  // what a wait, or a phase that stalled, waits for
  UnitMode mode = UnitMode::Auto;
};

// The longest form of the readout that fits in `columns` columns, or ""
// when none does. Automatic units are chosen by the total the phase is on
// its way to (its bytes so far over its time so far, times its length), the
// unit its result will be shown in. A phase's forms, longest first:
//   "[####------] 3/6 s  24.61 MByte  8.20 MByte/s"
//   "3/6 s  24.61 MByte  8.20 MByte/s", "3/6 s  8.20 MByte/s", "3/6 s"
// with the word in place of the figures when there is one; a wait's
//   "waiting for the server, 3 s", "waiting for the server".
std::string readout_text(const ReadoutFigures& figures, int columns);

// "24.61 MByte": a byte total in the unit its rate is shown in.
std::string amount_text(int64_t bytes, UnitMode mode);

}  // namespace throva

#endif
