// Statement text helpers of the adapter's statement handlers: marker
// rewriting, parameter values, row limits and the count statement of the
// count-and-paginate message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Rewrites the value markers of a statement for binding by position and
// returns their number. First every "'%s'" becomes " %s " (a quoted marker
// binds the value itself); then every "%s" followed by a blank, tab, carriage
// return, line feed, ')' , ',' or the end of the text becomes ":1", ":2", ...
// in order. Any other "%s" (a LIKE pattern such as '%s%') stays as it is.
// The markers are those of FindBindMarker, searched inside literals too.
std::uint32_t ReplaceBindSymbol(std::string_view statement, std::string* lpPrepared);

// Length of the first value of a parameter text: up to the first character
// 11 (vertical tab), else the whole text.
std::size_t GetParam(std::string_view params);

// The k-th value (0-based) of a parameter text; empty when there are fewer.
std::string_view GetParamValue(std::string_view params, std::uint32_t k);

// True when the statement names one of the secret columns below
// (sessionkey, passwd, password, publickey, logininfo) as a whole word, in
// any case.
bool NamesSecretColumn(std::string_view statement);

// The parameter text of a statement as log lines and the session's
// last-statement record show it. When the statement names a column that
// holds a secret (a session key, a password, a single-sign-on key, the
// login data of a service: sessionkey, passwd, password, publickey,
// logininfo, in any case), every value is masked as keys are in every log
// (QZMaskSecret: its first characters and "..."); other statements show
// their values as they are.
std::string ShownParams(std::string_view statement, std::string_view params);

// The values of a statement's parameter text that ShownParams masks: every
// non-empty value of a statement that names a secret column, none of any
// other. Log lines mask them also where the database's error text repeats
// them (MaskValues).
std::vector<std::string> MaskedValues(std::string_view statement, std::string_view params);

// The statement text as log lines and the last-statement record show it:
// when it names a secret column, the contents of its string literals ('...')
// are masked as its values are; any other statement as it is.
std::string ShownStatement(std::string_view statement);

// True when a stored-procedure call carries secrets: its name or the name of
// one of its parameters contains one of the secret column names (any case;
// "i_sessionkey" counts). Its values are masked in every log line.
bool IsSecretCall(std::string_view procedure, const std::vector<std::string>& paramNames);

// The text with every occurrence of each value (of 4 characters or more)
// masked as QZMaskSecret masks it.
std::string MaskValues(std::string_view text, const std::vector<std::string>& values);

// The text with every password hash (a "$argon2" or "$pbkdf2" word) and
// every session key (a word of 32 or more hexadecimal digits) masked as
// QZMaskSecret masks them, wherever they stand. Every line the adapter
// writes passes through it, database error texts and statement records
// included, so that no whole key or hash reaches a log at any level.
std::string MaskSecretsInText(std::string_view text);

// Row limits of a result, from server.ini [system].
struct RdbRowLimits {
  std::uint32_t ulMaxRecordCntPerRowSet = 500;  // MAX_RECORD_PER_ROWSET: default batch size
  std::uint32_t ulTotalMaxRecordCnt = 1000;     // TOTAL_MAX_COUNT_PER_ROWSET: bound of batch and page sizes
  std::uint32_t ulHardMaxRecordCnt = 65535;     // HARD_LIMIT_PER_ROWSET_FOR_ALL
};

// Reads the three limits from section [system] of the settings file
// (server.ini); a missing or non-numeric value keeps its default.
RdbRowLimits LoadRowLimits(const char* lpszIniPath);

// Row limit of a streamed result from the row-count check (1 configured
// limit or the caller's maximum when given, 0 hard limit, other none) and the
// caller's maximum (0 none). nullopt: no limit.
std::optional<std::uint32_t> StreamRowLimit(const RdbRowLimits& limits, std::uint32_t ulCheckRowCount,
                                            std::uint32_t ulMaxRows);
// Row limit of a paged result (the caller's maximum takes no part).
std::optional<std::uint32_t> PageRowLimit(const RdbRowLimits& limits, std::uint32_t ulCheckRowCount);

// Batch or page size bounded by TOTAL_MAX_COUNT_PER_ROWSET; a size of 0
// would never make progress and takes MAX_RECORD_PER_ROWSET instead.
std::uint32_t BoundBatchSize(const RdbRowLimits& limits, std::uint32_t ulRequested);

// UTF-16 text (up to its first zero unit) to UTF-8, one unit at a time: a
// surrogate unit is encoded on its own in three bytes, as the national
// character columns were delivered.
std::string UTextToUTF8(std::u16string_view text);
// UTF-8 text (up to its first zero byte) to UTF-16, one character at a time
// by the lead byte's length; the result keeps the low 16 bits of each code
// point. The input is not validated (callers test it first).
std::u16string UTF8ToUText(std::string_view text);

// The count statement of a paged query: count(*) over the whole statement
// (trailing blanks and semicolons dropped), so that it is right whatever the
// statement holds.
std::string MakeCountSQL(std::string_view prepared);
