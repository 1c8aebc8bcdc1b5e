// The letter-valued enumerations of the client API: each value is the code
// of the letter the server stores, and travels as that number.
#pragma once

enum EnumProcessState {
  qzProcessNotStart = 'N',
  qzProcessRunning = 'R',
  qzProcessSuspended = 'S',
  qzProcessAborted = 'A',
  qzProcessTerminated = 'T',
  qzProcessComplete = 'C',
  qzProcessDead = 'D',
  qzProcessRejected = 'J',
  qzProcessError = 'E',
  qzProcessOverdueRunning = 'V',
  qzProcessDemolish = 'M',
};

enum EnumPublicationState {
  qzPublicationStateEditing = 'E',
  qzPublicationStateTesting = 'T',
  qzPublicationStateResumed = 'R',
  qzPublicationStateSuspended = 'S',
  qzPublicationStatePublishable = 'O',
  qzPublicationStatePublished = 'P',
};

enum EnumWorkitemCountType {
  qzAllFolder = 'F',
  qzMyWorkFolder = 'M',
  qzDepartmentFolder = 'D',
  qzUserGroupFolder = 'G',
  qzRoleGroupFolder = 'R',
  qzDelegaterFolder = 'S',
  qzAllType = 'T',
  qzUrgentType = 'U',
  qzOverdueType = 'V',
  qzPartialType = 'P',
  qzTodayDeadlineType = 'O',
  qzGetWorkitemBySP = 'C',
};
