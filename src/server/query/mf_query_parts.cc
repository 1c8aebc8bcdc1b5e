/*
 * Joins query parts with QZ_PARAM_SEPARATOR and lets the writer extend the last text part or
 * double the list.
 */
#include "server/query/mf_query_parts.h"

#include "server/support/qzquery.h"

std::string CMFQueryParts::Joined() const {
  std::string out;
  for (std::size_t i = 0; i < m_parts.size(); ++i) {
    if (i != 0) out += QZ_PARAM_SEPARATOR;
    out += m_parts[i].text;
  }
  return out;
}

bool CMFQueryParts::HasText() const {
  for (const Part& p : m_parts) {
    if (p.kind == Kind::kText) return true;
  }
  return false;
}

void CMFQueryWriter::AppendText(const std::string& text) {
  if (m_p->m_parts.empty() || m_p->m_parts.back().kind != CMFQueryParts::Kind::kText) {
    Text(text);
    return;
  }
  m_p->m_parts.back().text += text;
}

void CMFQueryWriter::Repeat() {
  // A separate copy is needed: inserting a vector's own range could read elements that growing has
  // already moved.
  const std::vector<CMFQueryParts::Part> copy = m_p->m_parts;
  m_p->m_parts.insert(m_p->m_parts.end(), copy.begin(), copy.end());
}
