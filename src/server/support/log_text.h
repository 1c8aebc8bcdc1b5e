// The message text of a log line, formatted so that no text from outside
// can forge a line: every text argument (%s) and character argument (%c)
// has its control characters written as escapes, "\r", "\n", "\t" and
// "\xHH" for the other C0 characters, NUL and DEL; the format's own
// characters (its line ends, tabs) and every other conversion are written
// as printf writes them. One line end that ends the whole message inside
// its last text argument is kept: a caller may pass a line with its end as
// "%s". Bytes from 0x80 up (other character sets) are kept.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

// The message of fmt and its arguments, escaped as above and cut to at most
// limit bytes (a message cut short keeps the line end its format asks for).
// "" for a null format.
std::string QZFormatLogText(const char* fmt, va_list ap, std::size_t limit);

// The text with its control characters escaped as above (no line end
// kept).
std::string QZEscapeLogText(const char* text, std::size_t len);
