// This server's row of table svr (type 'M') for a test's qzserd. Table svr
// is shared by every test program on the one database, and a worker reads
// it only while it initialises (it writes svrinfo.dat from it and takes the
// 'M' row as its own). So a test holds the rows only around each start of
// a worker: Lock takes the lock "svr_rows", Claim makes the row the table's
// only one; Release lets the next test have the table once the worker
// answers.
//
// The lock is taken while the adapter session is closed, so a long wait
// for it never leaves the session idle: Lock before the session is opened;
// a Claim without the lock (a later restart of the worker) closes the
// session, waits for the lock and opens the session again.
//
//   ServerRow row(conn, "QZLSVR0001", port);  (or port 0 and SetPort later)
//   row.Lock();  conn.OpenSession(nullptr);  ...
//   row.Claim();  ...start qzserd, wait until it answers...  row.Release();
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "db_rows_lock.h"
#include "server/dbo/db_connection.h"
#include "sql_exec.h"

class ServerRow {
 public:
  ServerRow(CDConnection& conn, std::string serverID, std::uint32_t port)
      : conn_(conn), id_(std::move(serverID)), port_(port) {}

  void Lock() {
    if (!lock_) lock_ = std::make_unique<DbRowsLock>("svr_rows");
  }
  void Claim() {
    if (!lock_) {
      conn_.CloseSession();
      Lock();
      ASSERT_EQ(conn_.OpenSession(nullptr), 0u);
    }
    qztest::ExpectExec(conn_, "delete from svr");
    qztest::ExpectExec(conn_, "insert into svr (svrid, name, ipaddr, svrport, iscport, type, uniquesvrid) values ('" +
                                  id_ + "', 'Test server', '127.0.0.1', " + std::to_string(port_) + ", 0, 'M', '" +
                                  id_ + "')");
  }
  void Release() { lock_.reset(); }
  // The notification port base of the row, when known only after Lock.
  void SetPort(std::uint32_t port) { port_ = port; }

 private:
  CDConnection& conn_;
  std::string id_;
  std::uint32_t port_;
  std::unique_ptr<DbRowsLock> lock_;
};
