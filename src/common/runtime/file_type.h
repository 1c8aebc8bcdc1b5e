// Kinds of the files kept in the server's file store and the client cache.
// The number of a kind is stored in tables and sent on the wire; it never
// changes.
#pragma once

// Gives each kind of stored file a fixed number, grouped in ranges by the life stage of what the
// file belongs to. Definitions lie in 20 to 33 and instances in 50 to 67, and their archived
// copies have separate numbers in higher ranges. Moving a file to the archive therefore means
// changing its kind as well. Every value is written out, so a new kind can be added anywhere
// without shifting the others.
enum EWFileType {
  eApp_File = 2,
  eAppData_File = 3,
  eAction_Icon = 5,

  // Definitions.
  eProcDef_FlowDgrmFile = 20,
  eProcDef_DefXMLFile = 22,
  eActDef_InfoFile = 24,
  ePrtcpDef_ScriptFile = 26,
  eCondDef_ScriptFile = 28,
  eMDataDef_DataFile = 32,
  eEventDef_InfoFile = 33,

  // Instances.
  eProc_FlowDgrmFile = 50,
  eProc_DefXMLFile = 52,
  eProc_RepSignFile = 53,
  eWitem_InfoFile = 54,
  eAct_InfoFile = 56,
  eProcApp_File = 59,
  eAttach_File = 60,
  eWitemApp_File = 62,
  ePrtcp_ScriptFile = 63,
  eCond_ScriptFile = 64,
  eRlvntData_AppDataFile = 65,
  eMData_DataFile = 66,
  eEvent_InfoFile = 67,

  // Archived definitions.
  eProcDef_FlowDgrmArchFile = 220,
  // An archived definition is its live number plus 200: 20 becomes 220 and 33 becomes 233.
  eProcDef_DefXMLArchFile = 222,
  eActDef_InfoArchFile = 224,
  ePrtcpDef_ScriptArchFile = 226,
  eCondDef_ScriptArchFile = 228,
  eMDataDef_DataArchFile = 232,
  eEventDef_InfoArchFile = 233,

  // Archived instances.
  eApp_ArchFile = 1002,
  eProc_FlowDgrmArchFile = 1050,
  eProc_DefXMLArchFile = 1052,
  eProc_RepSignArchFile = 1053,
  eWitem_InfoArchFile = 1054,
  eAct_InfoArchFile = 1056,
  eProcApp_ArchFile = 1059,
  eAttach_ArchFile = 1060,
  eWitemApp_ArchFile = 1062,
  ePrtcp_ScriptArchFile = 1063,
  eCond_ScriptArchFile = 1064,
  eRlvntData_AppDataArchFile = 1065,
  eMData_DataArchFile = 1066,
  // The other archived instances are the live number plus 1000, as 50 and 1050, but
  // eEvent_InfoFile is 67 and pairs with 1077. Map kinds by name, not by adding an offset.
  eEvent_InfoArchFile = 1077,

  // Revisions and their archived copies.
  eProc_FlowDgrmRevisionFile = 2050,
  // A revision is the instance number plus 2000, and its archived copy adds 200 more: 52, 2052,
  // 2252. Only seven of the instance kinds have revisions.
  eProc_DefXMLRevisionFile = 2052,
  eAct_InfoRevisionFile = 2056,
  ePrtcp_ScriptRevisionFile = 2063,
  eCond_ScriptRevisionFile = 2064,
  eMData_DataRevisionFile = 2066,
  eEvent_InfoRevisionFile = 2067,
  eProc_FlowDgrmRevArchFile = 2250,
  eProc_DefXMLRevArchFile = 2252,
  eAct_InfoRevArchFile = 2256,
  ePrtcp_ScriptRevArchFile = 2263,
  eCond_ScriptRevArchFile = 2264,
  eMData_DataRevArchFile = 2266,
  eEvent_InfoRevArchFile = 2267,

  eCBData_File = 3001,
  eGRlvntData_AppDataFile = 3032,
  // Here the archived kind directly follows the live one, 3032 and 3033.
  eGRlvntData_AppDataArchFile = 3033,
  eDRlvntData_AppDataFile = 3035,
  eDRlvntData_AppDataArchFile = 3036,

  eActTmplt_InfoFile = 5040,
  eCondTmplt_ScriptFile = 5042,
  eMDItem_DataFile = 5044,
  eUserIni_File = 5070,
  eSysIni_File = 5072,
  eEntrustIni_File = 5073,
  eUserSign_File = 5074,
  eUsers_File = 5081,
  eUsers_XMLFile = 5082,
  eDepts_File = 5085,
  eDepts_XMLFile = 5086,
  ePkiPasswd_File = 5092,
  eFolVer_File = 5093,
  eWebFileVer_File = 5094,
  eDBLogin_File = 5095,
  eDBLogin_XMLFile = 5096,

  eResTerminology_XMLFile = 7050,
  eLDAP_LogFile = 7060,

  eWS_Webservice_File = 8080,
  eWS_Webservice_WSA_File = 8081,
};
