#include "server/dbo/bind_marker.h"

namespace {

// True when a "%s" whose 's' stands just before `at` ends there.
bool EndsMarker(std::string_view sql, std::size_t at) {
  if (at == sql.size()) return true;
  const char c = sql[at];
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ')' || c == ',';
}

}  // namespace

BindMarker FindBindMarker(std::string_view sql, std::size_t from, BindLiterals literals) {
  for (std::size_t i = from; i + 1 < sql.size(); ++i) {
    if (sql.compare(i, 4, "'%s'") == 0) return BindMarker{i, 4, true};
    if (sql[i] == '\'' && literals == BindLiterals::kSkipped) {
      // The literal runs to the next quote that is not doubled.
      for (++i; i < sql.size(); ++i) {
        if (sql[i] != '\'') continue;
        if (i + 1 < sql.size() && sql[i + 1] == '\'') {
          ++i;
        } else {
          break;
        }
      }
    } else if (sql[i] == '%' && sql[i + 1] == 's' && EndsMarker(sql, i + 2)) {
      return BindMarker{i, 2, false};
    }
  }
  return BindMarker{};
}
