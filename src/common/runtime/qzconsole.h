// The console of the shared layers: the messages the runtime, the network
// API and the support library print for whoever watches the program (an
// environment setting announced, a socket error, a parse error, a log line
// written while no log file is set). A daemon's console is its standard
// output and standard error. A host of the client library has its own
// output there (a web page, a pipe, its console log): the library installs
// a sink when it initialises, and from then on every console message of the
// process goes to the library's log instead.
//
// Messages go out as their writers format them; pieces of one line written
// by several calls reach the sink one by one.
#pragma once

#include <cstdarg>
#include <cstddef>

// The source file of a line as the tree names it, relative to src/: the
// compiler's path of a file below a directory "src" ("../../src/server/x.cc",
// "/home/me/qz/src/server/x.cc") loses everything up to and including the
// last "src/"; any other name is kept as it is. "" for null.
const char* QZSourceName(const char* szSourceFileName);

enum class QZConsoleKind { kOut, kErr };

// A sink takes each message: the standard stream it would have gone to, the
// format and its values.
using QZConsoleSink = void (*)(QZConsoleKind kind, const char* fmt, va_list ap);

// Sends every later console message of the process to the sink; null gives
// them back to standard output and standard error.
void QZSetConsoleSink(QZConsoleSink sink);

// A message for standard output (flushed at once) or the sink.
void QZConsole(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void QZConsoleV(const char* fmt, va_list ap);
// A message for standard error, or the sink.
void QZConsoleErr(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// A text written as it is (standard output keeps the order of what the
// program printed before it).
void QZConsoleText(QZConsoleKind kind, const char* text, std::size_t len);
