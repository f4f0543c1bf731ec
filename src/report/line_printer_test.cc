// The line printer's own texts and what it does without room, byte for
// byte, through a sink on a string.
#include "report/line_printer.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "report/string_sink_test.h"

namespace throva {

namespace {

// A server's output never waits: while the sink has no room, lines are
// dropped whole, and once it has room again, where a line begins, one
// line says how many went.
TEST(LinePrinter, LinesWithoutRoomAreDroppedAndCounted) {
  StringSink sink;
  LinePrinter printer(sink);
  printer.never_blocks();
  LinePrinter::Writer out(printer);
  out.print("TCP connection established ... ");
  sink.room = false;
  out.print("\nReceiving from client, packet size  1k ... ");
  out.print(" 1.00 KByte/s");
  out.print("\nDone.\n");
  out.print("TCP server listening.\n");
  sink.room = true;
  out.print("TCP connection established ... ");
  EXPECT_EQ(sink.text,
            "TCP connection established ... \n"
            "3 lines not written: standard output was not read.\n"
            "TCP connection established ... ");
}

// A terminal may take part of a text (it has room for a few bytes): the
// rest goes first once there is room again, so what comes out is whole
// lines with none torn, and texts that found no room at all are counted.
TEST(LinePrinter, APartWrittenTextIsFinishedFirst) {
  StringSink sink;
  LinePrinter printer(sink);
  printer.never_blocks();
  LinePrinter::Writer out(printer);
  sink.takes = 10;
  out.print("TCP connection established ... ");
  out.print("\nDone.\n");  // none of it goes: the rest of the first is owed
  out.print("TCP server listening.\n");
  EXPECT_EQ(sink.text, "TCP connec");
  sink.takes = SIZE_MAX;
  out.print("TCP connection established ... ");
  EXPECT_EQ(sink.text,
            "TCP connection established ... \n"
            "2 lines not written: standard output was not read.\n"
            "TCP connection established ... ");
}

}  // namespace

}  // namespace throva
