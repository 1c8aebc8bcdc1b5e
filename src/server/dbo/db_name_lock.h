// The lock that keeps names unique under concurrent requests.
//
// A name rule (templates of one folder, sibling folders of one type, job
// titles, ...) is checked by a select and then written; two requests that
// both check before either commits would both pass. A writer therefore
// takes the rule's lock for the scope it writes into, inside the
// transaction that writes, and checks the name after it: the lock is held
// until that transaction ends, so the second writer's check runs once the
// first has committed and sees its row (each statement reads the committed
// state, the database's default isolation).
//
//   if ((rc = db.Begin()) != 0) return rc;
//   if ((rc = LockNameScope(db.get(), NameRule::kJobTitle, "")) != 0) return rc;
//   ... check the name, write the row ...
//   rc = db.Commit();
//
// The check functions of the rules take the lock themselves when they run
// inside a transaction; a check outside one guards no write and takes
// nothing. Locks of one rule and scope serialise; other scopes go on.
#pragma once

#include <cstdint>
#include <string_view>

class CDConnection;

// The rules; each locks in a key space of its own.
enum class NameRule : std::uint32_t {
  kFolderItem = 1,     // templates and definitions of one folder
  kFolderName = 2,     // sibling folders of one type (projects too)
  kJobTitle = 3,       // job titles
  kGroupName = 4,      // groups of one member type
  kProjectRole = 5,    // roles of one project
  kDeptName = 6,       // sibling departments
  kMDItem = 7,         // items of the custom-attribute templates
  kMDTemplate = 8,     // custom-attribute templates of one folder
  kTabName = 9,        // tab definitions
  kServerName = 10,    // servers of the registry, outside servers of a type
  kSSOInfo = 11,       // single sign-on login information of a service
  kUserGroup = 12,     // user groups of one hierarchy
};

// Takes the rule's lock for the scope (any text naming what the rule keeps
// unique within, e.g. the folder id) until the connection's transaction
// ends. 0 at once without a transaction; else 0 or the statement's code.
std::uint32_t LockNameScope(CDConnection* pConn, NameRule rule, std::string_view scope);

// The 32-bit key of a scope within its rule (FNV-1a of the text).
std::int32_t NameScopeKey(std::string_view scope);
