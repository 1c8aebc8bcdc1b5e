#include "server/dbadapter/rdb_sql.h"

#include <algorithm>

namespace {

constexpr char kSeparator = '\v';

bool EndsMarker(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ')' || c == ',';
}

}  // namespace

std::uint32_t ReplaceBindSymbol(std::string_view statement, std::string* lpPrepared) {
  std::string text;
  text.reserve(statement.size() + 16);
  for (std::size_t i = 0; i < statement.size();) {
    if (statement.compare(i, 4, "'%s'") == 0) {
      text += " %s ";
      i += 4;
    } else {
      text += statement[i++];
    }
  }
  std::string& out = *lpPrepared;
  out.clear();
  out.reserve(text.size() + 16);
  std::uint32_t count = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == 's' &&
        (i + 2 == text.size() || EndsMarker(text[i + 2]))) {
      out += ':';
      out += std::to_string(++count);
      i += 2;
    } else {
      out += text[i++];
    }
  }
  return count;
}

std::size_t GetParam(std::string_view params) {
  std::size_t n = params.find(kSeparator);
  return n == std::string_view::npos ? params.size() : n;
}

std::string_view GetParamValue(std::string_view params, std::uint32_t k) {
  std::size_t start = 0;
  for (std::uint32_t i = 0; i < k; ++i) {
    std::size_t sep = params.find(kSeparator, start);
    if (sep == std::string_view::npos) return {};
    start = sep + 1;
  }
  std::string_view rest = params.substr(start);
  return rest.substr(0, GetParam(rest));
}

std::optional<std::uint32_t> StreamRowLimit(const RdbRowLimits& limits, std::uint32_t ulCheckRowCount,
                                            std::uint32_t ulMaxRows) {
  if (ulCheckRowCount == 1) return ulMaxRows != 0 ? ulMaxRows : limits.ulTotalMaxRecordCnt;
  if (ulCheckRowCount == 0) return limits.ulHardMaxRecordCnt;
  return std::nullopt;
}

std::optional<std::uint32_t> PageRowLimit(const RdbRowLimits& limits, std::uint32_t ulCheckRowCount) {
  return StreamRowLimit(limits, ulCheckRowCount, 0);
}

std::uint32_t BoundBatchSize(const RdbRowLimits& limits, std::uint32_t ulRequested) {
  std::uint32_t size = ulRequested == 0 ? limits.ulMaxRecordCntPerRowSet : ulRequested;
  size = std::min(size, limits.ulTotalMaxRecordCnt);
  return size == 0 ? 1 : size;
}

std::string MakeCountSQL(std::string_view prepared) {
  while (!prepared.empty() && (prepared.back() == ';' || prepared.back() == ' ' || prepared.back() == '\t' ||
                               prepared.back() == '\r' || prepared.back() == '\n')) {
    prepared.remove_suffix(1);
  }
  std::string sql = "SELECT count(*) FROM (";
  sql += prepared;
  // The line end ends a trailing "--" comment of the statement.
  sql += "\n) qz_count_";
  return sql;
}
