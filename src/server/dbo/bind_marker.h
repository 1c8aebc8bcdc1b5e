// The value markers of a statement text, as the catalogue's statements and
// the adapter's statement handler both read them.
#pragma once

#include <cstddef>
#include <string_view>

// One value marker of a statement: "%s" followed by a blank, tab, carriage
// return, line feed, ')', ',' or the end of the text, or "'%s'" whole (a
// quoted marker binds the value itself). Any other "%s" (a LIKE pattern such
// as '%s%', or "%s" glued to a name) is no marker.
struct BindMarker {
  std::size_t at = std::string_view::npos;  // npos: no further marker
  std::size_t len = 0;                      // 2 for "%s", 4 for "'%s'"
  bool quoted = false;                      // the "'%s'" form

  bool found() const { return at != std::string_view::npos; }
  std::size_t end() const { return at + len; }
};

// How the search treats the other quoted literals of a statement.
enum class BindLiterals {
  kSearched,  // a marker inside a literal counts as any other
  kSkipped,   // a literal other than "'%s'" is text, whatever it holds ('' is a quote in it)
};

// The first marker of `sql` at or after offset `from` (which stands outside
// any literal); a marker with found() false when there is none.
BindMarker FindBindMarker(std::string_view sql, std::size_t from, BindLiterals literals);
