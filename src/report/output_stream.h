// Standard output as every Reporter shares it. One process-wide lock
// orders all their texts. A line one writer left open is ended before
// another writer's text goes out, and restated when its owner goes on with
// it, so that two workers' texts never share a line. In a server, output
// never blocks serving: a text that cannot be written at once (a pipe or a
// socket nobody reads) is dropped with the rest of its line, the dropped
// lines are counted, and once output can be written again one line says
// how many. Everything here is thread-safe.
#ifndef THROVA_REPORT_OUTPUT_STREAM_H
#define THROVA_REPORT_OUTPUT_STREAM_H

#include <string>

// From now on texts that cannot be written at once are dropped (the server
// role; a client waits for its reader, as a pipe into a pager wants).
void output_never_blocks();

// `writer`'s `text`, where `open_line` is what that writer's line held
// before it (empty when its last text ended its line). `live`: standard
// output is a terminal with live readouts, and the text goes through them.
void output_text(const void* writer, const std::string& open_line, const char* text, bool live);

// `writer` writes no more: a line it left open is ended by whoever writes
// next as if it were theirs, with nothing added.
void output_released(const void* writer);

#endif
