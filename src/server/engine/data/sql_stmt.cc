// Tokenizer, parser and cutting rules of SQL-activity statements.
#include "server/engine/data/sql_stmt.h"

#include <strings.h>

#include <cstring>

#include "common/runtime/qzerror.h"
#include "common/runtime/qzmemory.h"
#include "server/support/qzlog.h"

namespace qzeng::data {

namespace {

// KindOfPrefix refers to these by index, so the order is fixed: 0 is 'G', 1 is 'D', 2 is 'I'. Each
// prefix includes its opening parenthesis, so no separate "(" token follows it.
constexpr const char* kPrefixes[] = {"$$GVariable(", "$$DVariable(", "$$Variable("};

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
// The point and the double quote count as word characters, so "owner.proc" and 12.5 each come out
// as one token.
bool IsWordChar(char c) { return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '"' || c == '_' || c == '.'; }
bool IsLiteralChar(char c) {
  return IsAsciiLetter(c) || IsAsciiDigit(c) || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' ||
         c == '-' || c == '_' || c == ':' || c == '$';
}

// The variable prefix the text begins with, or null.
const char* PrefixAt(const char* p) {
  // The comparison respects letter case, unlike that of the SQL words: "$$variable(" is not a
  // prefix.
  for (const char* prefix : kPrefixes) {
    if (std::strncmp(p, prefix, std::strlen(prefix)) == 0) return prefix;
  }
  return nullptr;
}

// The kind letter of a prefix: 'G', 'D' or 'I'.
char KindOfPrefix(const char* token) {
  if (std::strcmp(token, kPrefixes[0]) == 0) return 'G';
  if (std::strcmp(token, kPrefixes[1]) == 0) return 'D';
  if (std::strcmp(token, kPrefixes[2]) == 0) return 'I';
  return 0;
}

bool SameWord(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

std::uint32_t Fail(std::uint32_t rc, const char* what) {
  xERR(__FILE__, __LINE__, "%s: %d = %s\n", what, static_cast<int>(rc), QZErrorName(rc));
  return rc;
}

// Allocates with VyMalloc because the entries' strings are released with VyFree, here and in the
// engine.
char* Dup(const std::string& s) {
  char* p = static_cast<char*>(VyMalloc(s.size() + 1));
  if (p != nullptr) std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

// The tokens of one statement with the positions they end at.
class Reader {
 public:
  explicit Reader(const char* stmt) : stmt_(stmt), pos_(stmt) {}

  std::uint32_t Next() {
    // Remembers the end of the previous token before moving on. Select cuts the statement at these
    // ends, so the blanks in front of a word go with the part that begins with it.
    prevEnd_ = pos_;
    const char* next = nullptr;
    // letter_ goes in as the last token's letter and comes out as the new one's. This is how the
    // tokenizer knows that it is still inside a quoted reference.
    std::uint32_t rc = SqlGetToken(pos_, tok_, &next, &letter_);
    if (rc == 0) pos_ = next;
    return rc;
  }
  const char* tok() const { return tok_; }
  char letter() const { return letter_; }
  bool Is(const char* word) const { return SameWord(tok_, word); }
  // Offset where the token before the current one ended.
  std::size_t PrevEnd() const { return static_cast<std::size_t>(prevEnd_ - stmt_); }
  std::size_t Pos() const { return static_cast<std::size_t>(pos_ - stmt_); }

 private:
  const char* stmt_;
  const char* pos_;
  // Null until the first Next, so PrevEnd may only be asked after that.
  const char* prevEnd_ = nullptr;
  char tok_[kSqlTokenMax + 1] = "";
  char letter_ = 0;
};

}  // namespace

// Reads one token from szPos and reports where it ended. szToken must have room for kSqlTokenMax +
// 1 characters. The caller passes back the letter of the previous token, since 'S' means the text
// is inside a quoted reference. For '$$Variable(x)' in quotes the tokens are "$$Variable(", "x"
// and ")", each with 'S', then the closing quote with 0, which ends the quoted state.
std::uint32_t SqlGetToken(const char* szPos, char* szToken, const char** lppNext, char* lpbValueType) {
  // Has to be read before the letter is cleared two lines below.
  const bool quoted = *lpbValueType == 'S';
  std::memset(szToken, 0, kSqlTokenMax + 1);
  *lpbValueType = 0;
  const char* p = szPos;
  std::string token;
  char letter = 0;
  const char ctxLetter = quoted ? 'S' : 'N';
  for (;;) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    const char c = *p;
    // The end of the text is an error code and not an empty token, so the parser's loops stop even
    // when the word they wait for never comes.
    if (c == '\0') return QZ_ERROR_ENG_EXCEPTION;
    if (IsAsciiLetter(c) || IsAsciiDigit(c) || c == '"') {
      const char* s = p;
      while (IsWordChar(*p)) ++p;
      token.assign(s, p);
      letter = ctxLetter;
      break;
    }
    if (c == ',') {
      // A comma inside a quoted reference means its closing quote is missing.
      if (quoted) return QZ_ERROR_INVALID_SQL_SYNTAX;
      token = ",";
      ++p;
      break;
    }
    // c cannot be the null character here, which strchr would also match; the end of the text was
    // handled above.
    if (std::strchr("*+-/^&|", c) != nullptr) {
      token.assign(1, c);
      ++p;
      break;
    }
    if (c == '$' && p[1] == '$') {
      if (const char* prefix = PrefixAt(p)) {
        token = prefix;
        p += token.size();
      } else {
        const char* s = p;
        p += 2;
        while (IsAsciiLetter(*p)) ++p;
        // Takes the "$$" and the letters after it. IntoList refuses such a word, while
        // SqlInvokeEntry has it substituted as a constant.
        token.assign(s, p);
      }
      letter = ctxLetter;
      break;
    }
    if (c == '(' || c == ')') {
      token.assign(1, c);
      ++p;
      // Parentheses pass the quoted state on, so that the quote after a closing ")" is still
      // recognised as the end of the reference and not as the start of a literal.
      letter = ctxLetter;
      break;
    }
    if (c == '\'') {
      // A quote directly before a variable prefix opens a quoted reference: both are consumed
      // together and 'S' starts the quoted state.
      if (const char* prefix = PrefixAt(p + 1)) {
        token = prefix;
        p += 1 + token.size();
        letter = 'S';
      } else if (std::strncmp(p + 1, "[U]", 3) == 0) {
        token = "[U]";
        p += 4;
        letter = 'S';
      } else if (p[1] == '.') {
        token = ".";
        if (p[2] != '\0') {
          token += p[2];
          p += 3;
        } else {
          p += 2;
        }
        letter = 'S';
      } else if (quoted) {
        // The quote that closes a reference is a token of its own. Its letter stays 0, so the next
        // token is read as unquoted.
        token = "'";
        ++p;
      } else {
        ++p;
        for (;;) {
          if (*p == '\'') {
            // A doubled quote stands for one quote inside the literal: 'it''s' gives the token
            // it's. An empty literal gives an empty token, which Invoke refuses. The letter stays
            // 0, so a literal is later bound as text and not as a number.
            if (p[1] == '\'') {
              token += '\'';
              p += 2;
              continue;
            }
            ++p;
            break;
          }
          if (*p == '\0' || !IsLiteralChar(*p)) break;
          token += *p++;
        }
      }
      break;
    }
    // Characters such as ';' or '=' produce no token. Nothing is lost from a select by that,
    // because the text to execute is cut from the original statement and not rebuilt from tokens.
    ++p;  // any other character is passed over
  }
  // A longer token is cut to what szToken can hold, while the position still moves past the whole
  // of it.
  if (token.size() > kSqlTokenMax) token.resize(kSqlTokenMax);
  std::memcpy(szToken, token.c_str(), token.size() + 1);
  *lppNext = p;
  *lpbValueType = letter;
  return 0;
}

// Builds one procedure parameter. An input ('I') gets only a value, an output ('O') only a name,
// and an input-output ('B') both. *lpVar is zeroed first and filled only on success, so after a
// failure it owns nothing that needs freeing.
std::uint32_t SqlInvokeEntry(const SqlSubstituteFn& substitute, const char* szName, char bKind, char bInOut,
                             VY_SQLVAR* lpVar, char bValueType) {
  std::memset(lpVar, 0, sizeof *lpVar);
  const std::string name = szName != nullptr ? szName : "";
  // The length limit is for variable names; a constant may be longer.
  if (bKind != 'V' && name.size() > kSqlVarNameMax) return Fail(QZ_INVALID_VALUE, "variable name too long");
  std::string ref;
  bool hasRef = true;
  switch (bKind) {
    case 'G':
      ref = "$$GVariable(" + name + ")";
      break;
    case 'D':
      ref = "$$DVariable(" + name + ")";
      break;
    case 'I':
      ref = "$$Variable(" + name + ")";
      break;
    case 'V':
      // A constant that begins with "$$" is a reserved word and is substituted like a variable.
      // Any other constant is its own value.
      if (name.rfind("$$", 0) == 0) {
        ref = name;
      } else {
        hasRef = false;
      }
      break;
    default:
      return Fail(QZ_ERROR_INVALID_VARIABLE_TYPE, "wGetInvokeVariables");
  }
  if (bInOut != 'I' && bInOut != 'O' && bInOut != 'B') return Fail(QZ_ERROR_INVALID_VARIABLE_SCOPE, "wGetInvokeVariables");
  std::string value;
  // An output's current value is not needed, so no substitution is run for it.
  if (bInOut != 'O') {
    if (hasRef) {
      std::uint32_t rc = substitute(ref, &value);
      if (rc != 0) return Fail(rc, "wSubstituteReservedWord");
    } else {
      value = name;
    }
  }
  VY_SQLVAR v{};
  v.bScope = bKind;
  v.bInOutType = bInOut;
  v.bValueType = bValueType;
  if (bInOut != 'O' && (v.pszValue = Dup(value)) == nullptr) return Fail(QZ_INSUFFICIENT_MEMORY, "VyMalloc");
  if (bInOut != 'I' && (v.pszName = Dup(name)) == nullptr) {
    // v has not been handed over yet, so its value must be freed here.
    VyFree(v.pszValue);
    return Fail(QZ_INSUFFICIENT_MEMORY, "VyMalloc");
  }
  *lpVar = v;
  return 0;
}

// Releases the strings and empties the vector, so that a second call does no harm.
void SqlFreeVars(std::vector<VY_SQLVAR>* vars) {
  for (VY_SQLVAR& v : *vars) {
    VyFree(v.pszValue);
    VyFree(v.pszName);
  }
  vars->clear();
}

namespace {

class Parser {
 public:
  Parser(const char* stmt, const SqlSubstituteFn& substitute, std::string* execText, std::string* procName)
      : stmt_(stmt), r_(stmt), sub_(substitute), exec_(execText), proc_(procName) {}
  // Frees whatever was collected when parsing fails part way. After a success SqlParse has swapped
  // the entries out.
  ~Parser() { SqlFreeVars(&vars_); }

  // The first word decides the path, in any letter case. "select" and "begin invoke" are taken
  // apart. Other statements are passed on whole, and only their first word, or the one after
  // "begin", is looked at to tell commit and rollback from the rest.
  std::uint32_t Run(ULONG* kind) {
    std::uint32_t rc = r_.Next();
    if (rc != 0) return Fail(rc, "GetToken");
    if (r_.Is("select")) return Select(kind);
    if (r_.Is("begin")) {
      if ((rc = r_.Next()) != 0) return Fail(rc, "GetToken");
      if (r_.Is("invoke")) return Invoke(kind);
      *kind = r_.Is("commit") ? kSqlCommit : r_.Is("rollback") ? kSqlRollback : kSqlPlain;
      exec_->append(stmt_);
      return 0;
    }
    // A lone "end" succeeds without adding any text to execute.
    if (r_.Is("end")) {
      *kind = kSqlPlain;
      return 0;
    }
    *kind = r_.Is("commit") ? kSqlCommit : r_.Is("rollback") ? kSqlRollback : kSqlPlain;
    exec_->append(stmt_);
    return 0;
  }

  std::vector<VY_SQLVAR>& vars() { return vars_; }

 private:
  // Counts the selected columns and, when there is an into list, takes it out of the text. "select
  // a, f(b, c) into $$Variable(x), $$Variable(y) from t" is executed as "select a, f(b, c) from
  // t", with two columns matched by two variables.
  std::uint32_t Select(ULONG* kind) {
    int depth = 0;
    ULONG selected = 1;
    bool star = false, into = false;
    std::uint32_t rc = 0;
    for (;;) {
      if ((rc = r_.Next()) != 0) return Fail(rc, "GetToken");
      if (r_.Is("from")) break;
      const char* t = r_.tok();
      // A variable prefix contains an opening parenthesis, so it must raise the depth too, or its
      // ")" would bring the depth below zero.
      if (std::strcmp(t, "(") == 0 || KindOfPrefix(t) != 0) {
        ++depth;
      } else if (std::strcmp(t, ")") == 0) {
        --depth;
      } else if (std::strcmp(t, ",") == 0) {
        // Only commas outside parentheses separate columns: the one in f(b, c) is not counted.
        if (depth == 0) ++selected;
      } else if (std::strcmp(t, "*") == 0) {
        star = true;
      } else if (r_.Is("into")) {
        // With "*" the number of columns cannot be told from the text, so it could not be compared
        // with the number of variables.
        if (star) return Fail(QZ_ERROR_CANNOT_USE_ASTRO, "select into");
        into = true;
        exec_->append(stmt_, r_.PrevEnd());
        if ((rc = IntoList()) != 0) return rc;
        break;  // IntoList stops on "from"
      }
    }
    if (!into) {
      exec_->append(stmt_);
      *kind = kSqlPlain;
      return 0;
    }
    // The reader now stands on "from", and PrevEnd is the end of the into list, so the rest is
    // added with the blank before "from".
    exec_->append(stmt_ + r_.PrevEnd());
    if (vars_.size() != selected) return Fail(QZ_ERROR_INCORRECT_NUMBER_OF_VARIABLE, "select into");
    *kind = kSqlSelectInto;
    return 0;
  }

  // Collects the variables up to "from". Tokens that do not begin with "$$", such as commas,
  // closing parentheses and quotes, are passed over.
  std::uint32_t IntoList() {
    std::uint32_t rc = 0;
    for (;;) {
      if ((rc = r_.Next()) != 0) return Fail(rc, "GetToken");
      if (r_.Is("from")) return 0;
      if (std::strncmp(r_.tok(), "$$", 2) != 0) continue;
      const char kindLetter = KindOfPrefix(r_.tok());
      if (kindLetter == 0) return Fail(QZ_ERROR_INCORRECT_RESERVED_WORD, "select into");
      const char valueType = r_.letter();
      if ((rc = r_.Next()) != 0) return Fail(rc, "GetToken");
      const char* name = r_.tok();
      // A name must follow the prefix directly; one of these tokens here means it is empty.
      if (std::strcmp(name, ",") == 0 || std::strcmp(name, "(") == 0 || std::strcmp(name, ")") == 0) {
        return Fail(QZ_ERROR_INVALID_SQL_INTO_SYNTAX, "select into");
      }
      if (std::strlen(name) > kSqlVarNameMax) return Fail(QZ_INVALID_VALUE, "variable name too long");
      VY_SQLVAR v{};
      v.bScope = kindLetter;
      v.bInOutType = 'O';
      v.bValueType = valueType;
      if ((v.pszName = Dup(name)) == nullptr) return Fail(QZ_INSUFFICIENT_MEMORY, "VyMalloc");
      vars_.push_back(v);
    }
  }

  // Reads the procedure name and then the arguments up to "end". A variable must be followed by
  // in, out or inout; a constant is always an input. "begin invoke p($$Variable(a) out, 5, 'x');
  // end" gives three entries: output a, then 5 with letter 'N', then x with letter 0.
  std::uint32_t Invoke(ULONG* kind) {
    std::uint32_t rc = r_.Next();
    if (rc != 0) return Fail(rc, "GetToken");
    proc_->append(r_.tok());
    int depth = 0;
    for (;;) {
      if ((rc = r_.Next()) != 0) return Fail(rc, "GetToken");
      const char* t = r_.tok();
      if (r_.Is("end")) {
        // A parenthesis is still open, or one too many was closed.
        if (depth != 0) return Fail(QZ_ERROR_INVALID_SQL_INVOKE_SYNTAX, "begin invoke");
        break;
      }
      if (std::strcmp(t, "(") == 0) {
        ++depth;
        continue;
      }
      if (std::strcmp(t, ")") == 0) {
        --depth;
        continue;
      }
      if (std::strcmp(t, ",") == 0) continue;
      VY_SQLVAR v{};
      if (const char kindLetter = KindOfPrefix(t)) {
        const char valueType = r_.letter();
        if ((rc = r_.Next()) != 0) return Fail(rc, "GetToken");
        // Copied because tok() points into the reader's buffer, which the next token overwrites.
        const std::string name = r_.tok();
        if ((rc = r_.Next()) != 0) return Fail(rc, "GetToken");
        // A name must be closed at once: anything else (a blank inside the
        // name, say) would leave the parameter without its own direction.
        if (std::strcmp(r_.tok(), ")") != 0) return Fail(QZ_ERROR_INVALID_SQL_INVOKE_SYNTAX, "begin invoke");
        if ((rc = r_.Next()) != 0) return Fail(rc, "GetToken");
        // Steps over the closing quote when the reference was written in quotes, so the direction
        // is the next token.
        if (std::strcmp(r_.tok(), "'") == 0 && (rc = r_.Next()) != 0) return Fail(rc, "GetToken");
        char dir = 0;
        if (r_.Is("in")) {
          dir = 'I';
        } else if (r_.Is("out")) {
          dir = 'O';
        } else if (r_.Is("inout")) {
          dir = 'B';
        } else {
          return Fail(QZ_ERROR_SQL_INVOKE_MISSING_VAR_TYPE, "begin invoke");
        }
        if ((rc = SqlInvokeEntry(sub_, name.c_str(), kindLetter, dir, &v, valueType)) != 0) return rc;
      } else {
        if (t[0] == '\0') {
          xERR(__FILE__, __LINE__, "empty constant at %d of \"%s\"\n", static_cast<int>(r_.Pos()), stmt_);
          return Fail(QZ_ERROR_INVALID_SQL_INVOKE_SYNTAX, "begin invoke");
        }
        if ((rc = SqlInvokeEntry(sub_, t, 'V', 'I', &v, r_.letter())) != 0) return rc;
      }
      // From here vars_ owns the entry's strings. On the error returns above v holds none, as
      // SqlInvokeEntry keeps nothing when it fails.
      vars_.push_back(v);
    }
    *kind = kSqlInvoke;
    return 0;
  }

  const char* stmt_;
  Reader r_;
  // Held by reference, so the callback given to the constructor must live as long as the parser.
  const SqlSubstituteFn& sub_;
  std::string* exec_;
  std::string* proc_;
  std::vector<VY_SQLVAR> vars_;
};

}  // namespace

// The texts are appended to execText and procName, so both should be empty on entry, and a failure
// may leave part of a text in execText. *kind and *vars change only on success.
std::uint32_t SqlParse(const char* szStmt, const SqlSubstituteFn& substitute, std::string* execText,
                       std::string* procName, ULONG* kind, std::vector<VY_SQLVAR>* vars) {
  if (szStmt == nullptr) return Fail(QZ_ERROR_EMPTY_SQL_DATA, "wParseSqlStmt");
  Parser parser(szStmt, substitute, execText, procName);
  ULONG k = 0;
  const std::uint32_t rc = parser.Run(&k);
  if (rc != 0) return rc;
  *kind = k;
  // Frees the caller's earlier entries before the swap. The parser is then left with an empty
  // list, and its destructor frees nothing the caller now holds.
  SqlFreeVars(vars);
  vars->swap(parser.vars());
  return 0;
}

// Works in two passes: the first overwrites each delimiter with a mark, the second cuts at the
// marks. "select 1", "go" and "select 2" on three lines give two statements. A delimiter is only
// looked for after a line break, so never on the first line.
std::uint32_t SqlCutStatements(const std::string& text, std::vector<std::string>* stmts) {
  stmts->clear();
  if (text.find("\r\n") == std::string::npos) return QZ_ERROR_INVALID_SQL_DELIMITER;
  std::string s = text;
  for (std::size_t at = s.find("\r\n"); at != std::string::npos; at = s.find("\r\n", at + 1)) {
    // Replaced in place and not removed, so the text keeps its length and the positions stay right
    // while the loop goes on.
    s[at] = ' ';
    std::size_t p = at + 2;
    while (p < s.size() && (s[p] == ' ' || s[p] == '\t')) ++p;
    if (p >= s.size()) break;
    if (s[p] == '/' || s[p] == '@') {
      s[p] = kSqlStmtMark;
    } else if (p + 1 < s.size() && strncasecmp(&s[p], "go", 2) == 0) {
      // "go" delimits only standing alone on its line.
      std::size_t q = p + 2;
      while (q < s.size() && (s[q] == ' ' || s[q] == '\t' || s[q] == '\r')) ++q;
      // "go" counts when only blanks follow up to the line's end: "go " does, "goto x" does not.
      // The second letter is blanked so that it does not begin the next statement.
      if (q >= s.size() || s[q] == '\n') {
        s[p] = kSqlStmtMark;
        s[p + 1] = ' ';
      }
    }
  }
  std::string current;
  std::size_t start = 0;
  // An odd number of quotes means a literal is still open. A doubled quote inside a literal adds
  // two and leaves the result as it was.
  auto oddQuotes = [](const std::string& t) {
    std::size_t n = 0;
    for (char c : t) n += c == '\'';
    return n % 2 == 1;
  };
  for (std::size_t mark = s.find(kSqlStmtMark); mark != std::string::npos; mark = s.find(kSqlStmtMark, start)) {
    current.append(s, start, mark - start);
    start = mark + 1;
    if (oddQuotes(current)) {
      current += kSqlStmtMark;  // the mark lies inside a quoted literal
      continue;
    }
    stmts->push_back(std::move(current));
    // The string was moved from, so it is cleared before the next statement is collected in it.
    current.clear();
  }
  current.append(s, start, std::string::npos);
  // What follows the last delimiter still runs when it holds more than
  // blanks: dropping it would report unrun statements as done.
  if (current.find_first_not_of(" \t\r\n") != std::string::npos) stmts->push_back(std::move(current));
  return 0;
}

// Never returns null. An unlisted code between 5701 and 5782, such as 5702, gets a general text; a
// code outside that range, such as 9999, gets an empty one, which wGetDBErrMessage takes as
// nothing to report.
const char* SqlDBErrText(std::uint32_t code) {
  switch (code) {
    case 0:
      return "Unknown error message has detected or error code is empty.";
    case 5701:
      return "Unable to begin transaction.";
    case 5706:
      return "There is no more SQL data.";
    case 5707:
      return "Invalid database handler value.";
    case 5708:
      return "General SQL error detected.";
    case 5709:
      return "The requested SQL command is in state of time-out.";
    case 5711:
      return "This column cannot be found.";
    case 5713:
      return "This table cannot be found.";
    case 5717:
      return "Duplicate entry exists.";
    case 5720:
      return "This column requires a value that is not Null.";
    case 5722:
      return "This database procedure cannot be found.";
    case 5730:
      return "Databse creation syntax error.";
    case 5731:
      return "Invalid data type.";
    case 5732:
      return "Data is too large.";
    case 5740:
      return "Server is busy.";
    case 5750:
      return "No records are affected.";
    case 5760:
      return "Invalid record count.";
    case 5770:
      return "Unable to make more connections.";
    case 5780:
      return "Unable to make connection (End Of File).";
    case 5782:
      return "CLI library error detected in IBM DB2.";
    default:
      return code >= 5701 && code <= 5782 ? "Unknown error message has detected." : "";
  }
}

}  // namespace qzeng::data
