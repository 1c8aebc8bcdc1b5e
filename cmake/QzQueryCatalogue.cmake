# qz_query_catalogue(HEADER <path> SOURCES <db/query/*.txt in name order>)
#
# Reads the entries of the query catalogue sources and writes the C++ header
# that names them: for every entry
#
#   // what the statement does ...
#   #define QUERY_SOME_NAME 1234
#   "select ... where a = %s"
#
# the constant qzq::QUERY_SOME_NAME holds the id 1234, the number of value
# markers of the statement and the name itself. A value marker is what the
# database adapter binds a value to: "'%s'", or "%s" followed by a blank,
# tab, CR, LF, ')', ',' or the end of the statement (docs/query-catalogue.md). The name of an entry is
# the word after "#define" (capital letters, digits and '_'); its id is the
# last number of that line, as the catalogue loader reads it.
#
# A comment line "//@client" before an entry's "#define" (after the previous
# entry's statement) marks the
# entry client-runnable: the DB-procedure service runs for a client (by id,
# in a batch or forwarded from another server) only the ids so marked, listed
# in qzq::kClientRunnable. Ids the server keeps for itself carry no mark.
#
# A comment line "//@procsearch" in the same place marks the entry as a
# process search: the folder service's search of process instances (55320)
# runs only the ids so marked, listed in qzq::kProcessSearch. Such a
# statement selects instances under the alias a, takes the searching
# server's id as its first value and ends in a where clause to which the
# server appends its folder condition.
#
# The configuration stops when an id or a name is defined twice, when a
# "#define" line has no name or no id, when a statement has no "#define"
# before it, or when a "#define" has no statement after it.
function(qz_query_catalogue)
  cmake_parse_arguments(Q "" "HEADER" "SOURCES" ${ARGN})
  set(nl "\n")
  # One token per comment line, "#define" line or quoted statement (a '"'
  # inside a statement is written \"). Comments are matched first so that
  # quotes in them start nothing.
  set(re_token "//[^${nl}]*|#define[^${nl}]*|\"([^\"\\\\]|\\\\.)*\"")
  set(ids "")
  set(names "")
  set(body "")
  set(all "")
  set(client "")
  set(procsearch "")
  foreach(f ${Q_SOURCES})
    get_filename_component(fname ${f} NAME)
    file(READ ${f} text)
    # Characters that CMake lists treat specially are kept out of the way
    # while the text is cut into tokens; they count for nothing here.
    string(REPLACE ";" "<qzsemi>" text "${text}")
    string(REPLACE "[" "<qzlb>" text "${text}")
    string(REPLACE "]" "<qzrb>" text "${text}")
    string(REGEX MATCHALL "${re_token}" tokens "${text}")
    set(pending "")
    set(entries "")
    set(mark "")
    set(searchmark "")
    foreach(t IN LISTS tokens)
      if(t MATCHES "^//@client[ \t\r]*$")
        set(mark 1)
        continue()
      endif()
      if(t MATCHES "^//@procsearch[ \t\r]*$")
        set(searchmark 1)
        continue()
      endif()
      if(t MATCHES "^//")
        continue()
      endif()
      if(t MATCHES "^#define")
        if(pending)
          message(FATAL_ERROR "query ${pending} has no statement in db/query/${fname}")
        endif()
        if(NOT t MATCHES "^#define[ \t]+([A-Za-z_][A-Za-z0-9_]*)")
          message(FATAL_ERROR "a #define without a name in db/query/${fname}: ${t}")
        endif()
        set(name ${CMAKE_MATCH_1})
        if(NOT name MATCHES "^[A-Z][A-Z0-9_]*$")
          message(FATAL_ERROR "query name ${name} in db/query/${fname} is not written in capitals, digits and '_'")
        endif()
        if(NOT t MATCHES "([0-9]+)[^0-9]*$")
          message(FATAL_ERROR "query ${name} has no id in db/query/${fname}")
        endif()
        # The id as a number (leading zeros dropped), as the loader reads it.
        math(EXPR id "${CMAKE_MATCH_1}")
        if(id IN_LIST ids)
          message(FATAL_ERROR "query id ${id} is defined twice in db/query (${f})")
        endif()
        if(name IN_LIST names)
          message(FATAL_ERROR "query name ${name} is defined twice in db/query (${f})")
        endif()
        list(APPEND ids ${id})
        list(APPEND names ${name})
        set(pending ${name})
        set(pending_id ${id})
        if(mark)
          string(APPEND client "    ${id},\n")
        endif()
        set(mark "")
        if(searchmark)
          string(APPEND procsearch "    ${id},\n")
        endif()
        set(searchmark "")
        continue()
      endif()
      # A statement.
      if(NOT pending)
        message(FATAL_ERROR "a statement without a #define before it in db/query/${fname}: ${t}")
      endif()
      string(LENGTH "${t}" len)
      math(EXPR len "${len} - 2")
      string(SUBSTRING "${t}" 1 ${len} stmt)
      string(REPLACE "'%s'" " %s " stmt "${stmt}")
      string(APPEND stmt " ")
      string(REGEX MATCHALL "%s[ \t\r\n),]" markers "${stmt}")
      list(LENGTH markers nmarkers)
      string(APPEND entries "inline constexpr QZQueryID ${pending}{${pending_id}, ${nmarkers}, \"${pending}\"};\n")
      string(APPEND all "    ${pending},\n")
      set(pending "")
    endforeach()
    if(pending)
      message(FATAL_ERROR "query ${pending} has no statement in db/query/${fname}")
    endif()
    if(entries)
      string(APPEND body "\n// db/query/${fname}\n${entries}")
    endif()
  endforeach()

  set(out "// Generated by the build from db/query/*.txt (cmake/QzQueryCatalogue.cmake):
// the name of every entry of the query catalogue with its id and the number
// of value markers of its statement. Edit the catalogue, not this file.
#pragma once

#include \"server/support/qzquery.h\"

namespace qzq {
${body}
// Every entry, in catalogue order.
inline constexpr QZQueryID kAll[] = {
${all}};

// Ids marked client-runnable (\"//@client\"), in catalogue order.
inline constexpr ULONG kClientRunnable[] = {
${client}    0};

// Ids marked as process searches (\"//@procsearch\"), in catalogue order.
inline constexpr ULONG kProcessSearch[] = {
${procsearch}    0};

}  // namespace qzq
")
  file(WRITE ${Q_HEADER}.new "${out}")
  file(COPY_FILE ${Q_HEADER}.new ${Q_HEADER} ONLY_IF_DIFFERENT)
  file(REMOVE ${Q_HEADER}.new)
endfunction()
