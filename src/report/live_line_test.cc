#include "report/live_line.h"

#include <gtest/gtest.h>

#include <string>

#include "screen.h"

namespace throva {

namespace {

// A live line and the screen its bytes land on.
struct Terminal {
  Terminal(TerminalKind kind, int columns) : line(kind), screen(columns), width(columns) {}
  void text(const char* text) { screen.feed(line.before_text(text) + text); }
  void show(const std::string& readout) { screen.feed(line.show(readout, width)); }
  LiveLine line;
  Screen screen;
  int width;
};

const TerminalKind KINDS[] = {TerminalKind::Sequences, TerminalKind::CarriageReturn};
const char* name(TerminalKind kind) { return kind == TerminalKind::Sequences ? "VT" : "CR"; }

// A readout after the open line, a shorter one in its place, then the
// result: the screen ends as the text alone leaves it, and the cursor
// always stands at the end of the open line.
TEST(LiveLine, ReadoutComesAndGoesWithoutTrace) {
  for (TerminalKind kind : KINDS) {
    Terminal t(kind, 100);
    t.text("\nTCP connection established.\n");
    t.text("Packet size  1k bytes: ");
    t.show("[#####-----] 3/6 s  24.00 MByte  8.00 MByte/s");
    EXPECT_EQ(t.screen.cursor_row(),
              "Packet size  1k bytes: [#####-----] 3/6 s  24.00 MByte  8.00 MByte/s")
        << name(kind);
    EXPECT_EQ(t.screen.column(), 23) << name(kind);
    t.show("9/6 s  waiting for the server");
    EXPECT_EQ(t.screen.cursor_row(), "Packet size  1k bytes: 9/6 s  waiting for the server")
        << name(kind);
    EXPECT_EQ(t.screen.column(), 23) << name(kind);
    t.text(" 8.01 MByte/s Tx, ");
    t.show("[#---------] 1/6 s  1.00 MByte  1.00 MByte/s");
    EXPECT_EQ(
        t.screen.cursor_row(),
        "Packet size  1k bytes:  8.01 MByte/s Tx, [#---------] 1/6 s  1.00 MByte  1.00 MByte/s")
        << name(kind);
    t.text(" 9.02 MByte/s Rx.\n");
    t.text("Done.\n");
    EXPECT_EQ(t.screen.text(),
              "\nTCP connection established.\nPacket size  1k bytes:  8.01 MByte/s Tx,  9.02 "
              "MByte/s Rx.\nDone.")
        << name(kind);
    EXPECT_EQ(t.screen.unknown, 0) << name(kind);
  }
}

// The same readout twice writes nothing; an erasure without a readout too.
TEST(LiveLine, NothingWrittenWithoutAChange) {
  for (TerminalKind kind : KINDS) {
    LiveLine line(kind);
    line.before_text("Packet size  1k bytes: ");
    EXPECT_EQ(line.erase(), "") << name(kind);
    EXPECT_NE(line.show("1/6 s", 80), "") << name(kind);
    EXPECT_EQ(line.show("1/6 s", 80), "") << name(kind);
    EXPECT_NE(line.erase(), "") << name(kind);
    EXPECT_EQ(line.erase(), "") << name(kind);
  }
}

// A readout that would reach the last column (where a terminal's wrap
// waits for the next character) or past it is left out, and one shown is
// taken away when the terminal is too narrow for it now; with a column to
// spare it is shown. The screen never gets a second row from it.
TEST(LiveLine, NarrowTerminalsGetNoWrap) {
  const std::string open = "Sending to client, packet size  1k ... ";  // 39 columns
  for (TerminalKind kind : KINDS) {
    for (int width : {40, 41, 44, 45, 46}) {
      Terminal t(kind, width);
      t.text(("\n" + open).c_str());
      t.show("1/6 s");  // needs 39 + 5 + 1 = 45 columns
      const std::string row = t.screen.cursor_row();
      EXPECT_EQ(row, width >= 45 ? open + "1/6 s" : open.substr(0, open.size() - 1))
          << name(kind) << " " << width;
      EXPECT_EQ(t.screen.text(), "\n" + row) << name(kind) << " " << width;
      t.text(" 5.00 MByte/s");
      t.text("\nDone.\n");
      Screen plain(width);
      plain.feed("\n" + open + " 5.00 MByte/s\nDone.\n");
      EXPECT_EQ(t.screen.text(), plain.text()) << name(kind) << " " << width;
    }
    // Shown at 80 columns, then the terminal is narrowed to 40.
    LiveLine line(kind);
    Screen screen(80);
    screen.feed(line.before_text("Packet size  1k bytes: ") + "Packet size  1k bytes: ");
    screen.feed(line.show("[#####-----] 3/6 s", 80));
    screen.feed(line.show("[#####-----] 3/6 s", 40));
    EXPECT_EQ(screen.cursor_row(), "Packet size  1k bytes:") << name(kind);
    EXPECT_FALSE(line.shown()) << name(kind);
  }
}

}  // namespace

}  // namespace throva
