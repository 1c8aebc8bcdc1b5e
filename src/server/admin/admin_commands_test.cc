// The whole command table of the folder service, the families of the
// projects and of the administration installed beside the service's own
// rows.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "server/admin/admin_commands.h"
#include "server/folder/folder_service.h"
#include "server/project/project_commands.h"

namespace {

using namespace qzfolder;

TEST(FolderCommandTable, RowsAreInCodeOrderWithTheirOwnLabelsAndForms) {
  InstallProjectCommands();
  InstallAdminCommands();
  std::size_t n = 0;
  const FolderCommand* rows = FolderCommands(&n);
  ASSERT_EQ(n, 135u);
  std::set<std::string> labels, handlers;
  for (std::size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(rows[i].ulCode);
    if (i > 0) {
      EXPECT_LT(rows[i - 1].ulCode, rows[i].ulCode);
    }
    EXPECT_GE(rows[i].ulCode, 55100u);
    EXPECT_LE(rows[i].ulCode, 55980u);
    EXPECT_TRUE(rows[i].nForm >= 1 && rows[i].nForm <= 6);
    EXPECT_EQ(std::string(rows[i].szLabel).rfind("FLDR_", 0), 0u);
    EXPECT_TRUE(labels.insert(rows[i].szLabel).second) << rows[i].szLabel;
    EXPECT_TRUE(handlers.insert(rows[i].szHandler).second) << rows[i].szHandler;
    EXPECT_EQ(FindFolderCommand(rows[i].ulCode), &rows[i]);
    // The commands served so far.
    static const std::set<ULONG> kServed = {
        55100, 55101, 55102, 55103, 55105, 55160, 55161, 55170, 55180, 55200, 55201, 55202,
        55203, 55204, 55220, 55223, 55227, 55228, 55229, 55230, 55240, 55241, 55250, 55251,
        55252, 55253, 55254, 55255, 55256, 55257, 55258, 55260, 55261, 55270, 55280, 55281,
        55290, 55291, 55292, 55293, 55300, 55320, 55321, 55330, 55340, 55342, 55350, 55400,
        55402, 55420, 55605, 55728, 55729, 55801, 55802, 55808, 55810, 55818, 55820, 55825,
        55827, 55828, 55829, 55834, 55848, 55850, 55852, 55854, 55856, 55858, 55860, 55861,
        55862, 55864, 55865, 55880, 55882, 55888, 55890, 55894, 55910, 55912, 55914, 55916,
        55918, 55920, 55922, 55924, 55926, 55928, 55960,
        // Administration objects and LDAP import logs.
        55430,
        // Integration administration.
        55360, 55361, 55370, 55371, 55816, 55840, 55846, 55884, 55886, 55904, 55908, 55934,
        55940, 55944, 55946, 55948, 55950, 55970, 55971, 55972, 55973, 55974, 55980,
        // Document management.
        55702, 55719, 55726, 55727, 55730, 55731, 55732, 55733, 55734,
        // Publication.
        55866, 55877, 55878, 55879, 55932,
        // LDAP.
        55896, 55900, 55902, 55906, 55936,
        // The groups of a group record set.
        55812,
    };
    EXPECT_EQ(IsServed(rows[i]), kServed.count(rows[i].ulCode) == 1) << rows[i].ulCode;
  }
  struct Case {
    ULONG code;
    const char* label;
    const char* handler;
    int form;
  };
  for (const Case& c : std::vector<Case>{{55160, "FLDR_FOLDER_CHECKOUT", "svrCheckOutFolders", 1},
                                         {55161, "FLDR_FOLDER_MULTIPLE_CHECKOUT", "svrCheckOutFolder", 1},
                                         {55103, "FLDR_FILE_DOWNLOAD_SYSTEMINI", "svrDownloadSystemIni", 2},
                                         {55400, "FLDR_GET_WORKITEM_COUNT", "svrGetWorkitemCount", 1},
                                         {55861, "FLDR_GET_CUSTOMATTRIBUTE_DEFINITION_BY_FILETER",
                                          "svrGetCustomAttributeDefinitionByFilter", 2},
                                         {55970, "FLDR_GET_WSDLLIST_WSA", "svrGetWSDLListWSA", 3},
                                         // Commands answered without a login take the shapes of their own
                                         // handlers: the connection alone, or the SA flag with or without
                                         // this server's id.
                                         {55818, "FLDR_DOWNLOAD_TERMINOLOGY", "svrGetTerminology", 4},
                                         {55370, "FLDR_ISFEATUREENABLED", "svrIsFeatureEnabled", 5},
                                         {55371, "FLDR_ISOBJECTPUBLISHED", "svrIsObjectPublished", 6},
                                         {55402, "FLDR_GET_WORKITEM", "svrGetWorkitems", 2},
                                         {55420, "FLDR_MULTI_GET_WORKITEM", "svrMultiGetWorkitems", 2},
                                         {55980, "FLDR_GET_INFO", "svrGetInfo", 3}}) {
    const FolderCommand* row = FindFolderCommand(c.code);
    ASSERT_NE(row, nullptr) << c.code;
    EXPECT_STREQ(row->szLabel, c.label);
    EXPECT_STREQ(row->szHandler, c.handler);
    EXPECT_EQ(row->nForm, c.form);
  }
  for (ULONG code : {55099ul, 55104ul, 55159ul, 55981ul, 10100ul}) EXPECT_EQ(FindFolderCommand(code), nullptr) << code;
}

}  // namespace
