// A sink for tests: what a line printer wrote, as a string. With `room`
// false, a write that must not wait finds no room and writes nothing.
#ifndef THROVA_REPORT_STRING_SINK_TEST_H
#define THROVA_REPORT_STRING_SINK_TEST_H

#include <string>

#include "report/line_printer.h"

struct StringSink : Sink {
  std::string text;
  bool room = true;
  void write(const std::string& bytes, bool) override { text += bytes; }
  bool write_if_room(const char* bytes, size_t length) override {
    if (room) text.append(bytes, length);
    return room;
  }
};

#endif
