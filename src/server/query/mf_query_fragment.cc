// Recognisers of the condition fragments the list builders write: each
// reads a text with a cursor over the fixed pieces and the value holes.
#include "server/query/mf_query_fragment.h"

#include <cstddef>
#include <string>

#include "server/query/mf_query_internal.h"

namespace qzquery {

namespace {

// Walks once through a text it does not own. A failed Eat leaves the position alone, but a failed
// sequence of several pieces may have moved it, so a caller that tries another shape goes Back
// first.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : s_(text) {}

  // A shape has to finish with this check, otherwise extra SQL behind a valid beginning would be
  // accepted.
  bool End() const { return i_ == s_.size(); }
  std::size_t Pos() const { return i_; }
  void Back(std::size_t pos) { i_ = pos; }
  std::string_view Rest() const { return s_.substr(i_); }

  // The exact text.
  bool Eat(std::string_view piece) {
    // substr cuts the length at the end of the text, so a remainder shorter than the piece
    // compares unequal and nothing is read past the end.
    if (s_.substr(i_, piece.size()) != piece) return false;
    i_ += piece.size();
    return true;
  }
  // The body of a quoted literal: any characters, a quote only doubled; the
  // closing quote is not taken. Its text is kept in *body.
  void LiteralBody(std::string_view* body = nullptr) {
    const std::size_t start = i_;
    while (i_ < s_.size()) {
      if (s_[i_] == '\'') {
        // In a''b' the pair is skipped as one step and the body is a''b, still doubled; the single
        // quote behind it ends the loop. Without a closing quote the loop runs to the end and the
        // caller's check for the quote fails.
        if (i_ + 1 < s_.size() && s_[i_ + 1] == '\'') {
          i_ += 2;
          continue;
        }
        break;
      }
      ++i_;
    }
    if (body != nullptr) *body = s_.substr(start, i_ - start);
  }
  // One character of a literal: a doubled quote or any other character.
  bool Char1() {
    // The pair must be tried first, as a single quote is no valid character. In '''' the outer two
    // are the delimiters and the middle two are this one character.
    if (Eat("''")) return true;
    if (i_ < s_.size() && s_[i_] != '\'') {
      ++i_;
      return true;
    }
    return false;
  }
  // At least one decimal digit.
  bool Digits() {
    // No sign is accepted and the length is not limited; without a digit the position stays.
    const std::size_t start = i_;
    while (i_ < s_.size() && IsAsciiDigit(s_[i_])) ++i_;
    return i_ != start;
  }
  // "'" literal "'" with the literal body in between.
  bool Quoted(std::string_view open, std::string_view close) { return Eat(open) && (LiteralBody(), Eat(close)); }
  // ( 'x', 'y' ): literals without quotes inside.
  bool QuotedList() {
    auto blanks = [this] {
      while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
    };
    blanks();
    if (!Eat("(")) return false;
    // At least one item is needed: () fails at the first quote and ('P',) at the one after the
    // comma. A doubled quote ends the item and is then neither ')' nor ',', so it is refused.
    for (;;) {
      blanks();
      if (!Eat("'")) return false;
      while (i_ < s_.size() && s_[i_] != '\'') ++i_;
      if (!Eat("'")) return false;
      blanks();
      if (Eat(")")) return true;
      if (!Eat(",")) return false;
    }
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

// " AND a.scope = 'c'" or " AND a.scope <> 'c'", when present.
bool OptionalScope(Cursor& c) {
  if (c.End()) return true;
  if (!c.Eat(" AND a.scope ")) return false;
  if (!c.Eat("= '") && !c.Eat("<> '")) return false;
  // Exactly one character: with 'IO' the closing quote is expected where O stands.
  return c.Char1() && c.Eat("'") && c.End();
}

bool Comment(Cursor& c) {
  // The close takes the blank, so ORDER BY follows here without a leading one. When the type
  // condition is absent nothing has been consumed, and the other branch starts at the beginning.
  if (c.Quoted(" AND c.type = '", "' ")) {
    if (c.End()) return true;
    if (!c.Eat("ORDER BY ")) return false;
  } else if (!c.Eat(" ORDER BY ")) {
    return false;
  }
  // The view is not null-terminated at its end, so the remainder is copied for c_str().
  const std::string order(c.Rest());
  return mf::IsColumnList(order.c_str(), true);
}

bool RlvntData(Cursor& c) {
  // The long piece is tried first because it begins with a blank too; taking the single blank
  // would leave its remainder to fail in OptionalScope.
  if (!c.Eat(" AND a.rlvntdataname not like '#%' ") && !c.Eat(" ")) return false;
  return OptionalScope(c);
}

bool RlvntDataDef(Cursor& c) {
  if (!c.Quoted(" AND envtype = '", "' ")) return false;
  // Here the name condition has no blank at its end, unlike the one in RlvntData.
  if (!c.Eat(" AND a.rlvntdatadefname not like '#%'") && !c.Eat(" ")) return false;
  return OptionalScope(c);
}

bool GlobalHistory(Cursor& c) {
  const std::size_t start = c.Pos();
  if (c.Eat(" AND a.grlvntdataid = ")) return c.Digits() && c.End();
  if (c.Quoted(" AND a.name like '", "' ") && c.End()) return true;
  // The attempt before may have consumed a whole literal and failed at the end of the text.
  c.Back(start);
  if (c.Quoted(" AND a.name = '", "' ") && c.End()) return true;
  c.Back(start);
  if (!c.Quoted(" AND (a.name = '", "' OR a.name like '#")) return false;
  std::string_view items;
  c.LiteralBody(&items);
  const std::string_view suffix = ".%%";
  // LiteralBody also takes the suffix, so it is checked afterwards: for '#Total.%%' the items are
  // Total.%% and pass. The size test keeps the subtraction from wrapping round.
  if (items.size() < suffix.size() || items.substr(items.size() - suffix.size()) != suffix) return false;
  return c.Eat("' ) ") && c.End();
}

bool AppFinal(Cursor& c) {
  if (!c.Eat("  AND isfinal ")) return false;
  // Each choice ends in a blank and the next condition begins with one, so two blanks stand
  // between them.
  if (!c.Eat("LIKE '%' ") && !c.Eat("= 'T' ") && !c.Eat("= 'F' ")) return false;
  return c.Quoted(" AND envtype = '", "' ") && c.End();
}

bool NameKey(Cursor& c) {
  const std::string_view rest = c.Rest();
  // The length is checked first, so the comparison has four characters to look at. Any spelling in
  // upper or lower case passes.
  if (rest.size() < 4) return false;
  const std::string key(rest.substr(0, 4));
  if (!EqualsNoCase(key.c_str(), "NAME")) return false;
  c.Eat(rest.substr(0, 4));
  return true;
}

bool Operator(Cursor& c) {
  static constexpr std::string_view kOps[] = {"=", "<>", ">=", "<=", ">", "<", "like", "in", "is not", "is"};
  for (std::string_view op : kOps) {
    const std::size_t at = c.Pos();
    // The blank and opening quote must follow, so '>' cannot match the start of '>=' nor 'is' that
    // of 'is not'. The quote is consumed, and the caller goes on with the literal's body.
    if (c.Eat(op) && c.Eat(" '")) return true;
    c.Back(at);
  }
  return false;
}

bool CustomAttr(Cursor& c) {
  // Each pass reads one line up to its newline or refuses, so the loop ends; an empty text has no
  // lines and is accepted.
  while (!c.End()) {
    const std::size_t at = c.Pos();
    // The list form comes before the general one, where Operator would want a quote after "in" and
    // refuse the bracket.
    if (c.Eat("AND m.objtype in ")) {
      if (!c.QuotedList() || !c.Eat("\n")) return false;
      continue;
    }
    c.Back(at);
    if (c.Eat("AND pd.envtype = '")) {
      c.LiteralBody();
      if (!c.Eat("'\n")) return false;
      continue;
    }
    c.Back(at);
    if (!c.Eat("AND m.")) return false;
    // objtype must be in lower case while the name key may be in either, as in "AND m.Name like
    // 'Col%'\n".
    if (!c.Eat("objtype ") && !(NameKey(c) && c.Eat(" "))) return false;
    if (!Operator(c)) return false;
    c.LiteralBody();
    if (!c.Eat("'\n")) return false;
  }
  return true;
}

bool ManageAuth(Cursor& c) {
  if (!c.Eat(" and f.fldrid = ") && !c.Eat(" and f.parentfldrid = ")) return false;
  return c.Digits() && c.End();
}

bool Purge(Cursor& c) {
  if (c.Eat(" state not in ('A', 'C', 'T')")) {
    // A condition that is absent is fine, but once begun it needs its number. The later checks
    // follow the same pattern.
    if (c.Eat(" and instfldrid = ") && !c.Digits()) return false;
  } else if (c.Eat(" state in ('A', 'C', 'T')")) {
    if (c.Eat(" and archivefldrid = ") && !c.Digits()) return false;
  } else {
    if (!c.Eat(" (instfldrid = ")) return false;
    if (!c.Digits() || !c.Eat(" or archivefldrid = ") || !c.Digits() || !c.Eat(")")) return false;
  }
  // The four bounds are optional but their order is fixed: one out of order is left over and fails
  // at End. " state in ('A', 'C', 'T') and procid >= 5" passes.
  if (c.Eat(" and cmpltdtime >= '") && (c.LiteralBody(), !c.Eat("'"))) return false;
  if (c.Eat(" and cmpltdtime <= '") && (c.LiteralBody(), !c.Eat("'"))) return false;
  if (c.Eat(" and procid >= ") && !c.Digits()) return false;
  if (c.Eat(" and procid <= ") && !c.Digits()) return false;
  return c.End();
}

bool Project(Cursor& c) {
  if (c.End()) return true;
  if (c.Eat(" and a.prjid = ")) return c.Digits() && c.End();
  return c.Eat(" and a.prjid in ( select fldrid from publishfldr where publishfldrid = ") && c.Digits() &&
         c.Eat(" ) ") && c.End();
}

bool ProjectRole(Cursor& c) {
  if (c.End()) return true;
  const std::size_t start = c.Pos();
  if (c.Quoted(" and a.deptid = '", "' ") && c.End()) return true;
  // A member condition is tried from the start again, whatever the department attempt consumed.
  c.Back(start);
  return c.Quoted(" and a.memberid = '", "' ") && c.End();
}

struct Slot {
  ULONG id;
  ULONG slot;
  FragmentKind kind;
};

// A slot missing here is answered with kNotClause, so a new fragment needs its row as well as its
// recogniser. One query may have several rows, as 52058 has for slots 4 and 8.
constexpr Slot kSlots[] = {
    {1549, 4, FragmentKind::kComment},       {1501, 4, FragmentKind::kRlvntData},
    {1503, 4, FragmentKind::kRlvntData},     {1504, 3, FragmentKind::kRlvntData},
    {1020, 3, FragmentKind::kRlvntDataDef},  {1022, 4, FragmentKind::kRlvntDataDef},
    {1173, 2, FragmentKind::kGlobalHistory}, {1173, 4, FragmentKind::kGlobalHistory},
    {3033, 3, FragmentKind::kAppFinal},      {52049, 3, FragmentKind::kCustomAttr},
    {52050, 2, FragmentKind::kCustomAttr},   {52051, 3, FragmentKind::kCustomAttr},
    {52052, 2, FragmentKind::kCustomAttr},   {52058, 4, FragmentKind::kCustomAttr},
    {52058, 8, FragmentKind::kCustomAttr},   {52121, 2, FragmentKind::kCustomAttr},
    {52028, 2, FragmentKind::kManageAuth},   {401030, 1, FragmentKind::kPurge},
    {1160, 2, FragmentKind::kProject},       {1161, 2, FragmentKind::kProject},
    {1171, 2, FragmentKind::kProjectRole},
};

}  // namespace

// The whole text has to match, not just its beginning. There is no default case; a new kind
// without a case here falls through to false and is refused.
bool IsBuilderFragment(FragmentKind kind, std::string_view text) {
  Cursor c(text);
  switch (kind) {
    case FragmentKind::kComment:
      return Comment(c);
    case FragmentKind::kRlvntData:
      return RlvntData(c);
    case FragmentKind::kRlvntDataDef:
      return RlvntDataDef(c);
    case FragmentKind::kGlobalHistory:
      return GlobalHistory(c);
    case FragmentKind::kAppFinal:
      return AppFinal(c);
    case FragmentKind::kCustomAttr:
      return CustomAttr(c);
    case FragmentKind::kManageAuth:
      return ManageAuth(c);
    case FragmentKind::kPurge:
      return Purge(c);
    case FragmentKind::kProject:
      return Project(c);
    case FragmentKind::kProjectRole:
      return ProjectRole(c);
  }
  return false;
}

bool FragmentSlot(ULONG ulQueryID, ULONG ulSlotNo, FragmentKind* pKind) {
  for (const Slot& s : kSlots) {
    if (s.id == ulQueryID && s.slot == ulSlotNo) {
      // pKind may be null when the caller just wants to know whether the slot is listed; without a
      // match it is not written.
      if (pKind != nullptr) *pKind = s.kind;
      return true;
    }
  }
  return false;
}

// pContext must point to the query id. For query 1160, slot 2 with " and a.prjid = 5" gives
// kClause, the same text with " or 1=1" behind it kRefuse, and slot 3 kNotClause.
QZClauseVerdict FragmentCheck(void* pContext, ULONG ulSlotNo, const char* pszValue, ULONG ulLen) {
  FragmentKind kind;
  if (!FragmentSlot(*static_cast<const ULONG*>(pContext), ulSlotNo, &kind)) return QZClauseVerdict::kNotClause;
  return IsBuilderFragment(kind, std::string_view(pszValue, ulLen)) ? QZClauseVerdict::kClause
                                                                    : QZClauseVerdict::kRefuse;
}

}  // namespace qzquery
