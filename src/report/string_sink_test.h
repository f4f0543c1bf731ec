// A sink for tests: what a line printer wrote, as a string. With `room`
// false, a write that must not wait finds no room and writes nothing; with
// `takes`, such writes take that many bytes more in all and no more (a
// terminal with little room).
#ifndef THROVA_REPORT_STRING_SINK_TEST_H
#define THROVA_REPORT_STRING_SINK_TEST_H

#include <cstdint>
#include <string>

#include "report/line_printer.h"

namespace throva {

struct StringSink : Sink {
  std::string text;
  bool room = true;
  size_t takes = SIZE_MAX;
  void write(const std::string& bytes, bool) override { text += bytes; }
  size_t write_if_room(const char* bytes, size_t length) override {
    const size_t taken = !room ? 0 : length < takes ? length : takes;
    if (takes != SIZE_MAX) takes -= taken;
    text.append(bytes, taken);
    return taken;
  }
};

}  // namespace throva

#endif
