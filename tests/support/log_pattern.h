// What a saved log's lines look like, for the tests that read logs of real
// runs, where PIDs, handles and times are not known in advance.
#pragma once

// The header line, without its "\r\n".
inline constexpr const char* LogHeaderPattern =
    R"( Tolvane Utility, Rev: 1\.0\.0\.3, )"
    R"(Start: \d{4}-\d{1,2}-\d{1,2} \d{1,2}:\d{1,2}:\d{1,2}, )"
    R"(End: \d{4}-\d{1,2}-\d{1,2} \d{1,2}:\d{1,2}:\d{1,2})";

// A record line, without its "\r\n". Its groups, numbered as below; a value
// is captured without the blanks that pad it.
inline constexpr const char* LogRecordPattern =
    R"(No:(\d+) *, Valid=(Yes|No) ?, LostClose=(Yes|No) ?, Handle=(Open|Close|NA|\?) *, )"
    R"(ParentID=([0-9A-F]{8}), ProcessID=([0-9A-F]{8}), Handle=([0-9A-F]{8}), )"
    R"(SubProcessNo=(\d+) *, ExitCode=([0-9A-F]{8}), (?:EndExitCode=([0-9A-F]{8}), )?)"
    R"(tStart=([0-9A-F]{8}) ([0-9A-F]{8}), tEnd=([0-9A-F]{8}) ([0-9A-F]{8}), )"
    R"((?:tUseTime=(\d+)M:(\d+)S|TakeTime=unknown), FilePathName=([^\r\n]*))";

enum LogRecordGroup {
  RecordNo = 1,
  RecordValid,
  RecordLostClose,
  RecordHandleState,
  RecordParentId,
  RecordProcessId,
  RecordHandle,
  RecordSubProcessNo,
  RecordExitCode,
  RecordEndExitCode,  // empty when the line has none
  RecordStartHigh,
  RecordStartLow,
  RecordEndHigh,
  RecordEndLow,
  RecordUseMinutes,  // both empty for "TakeTime=unknown"
  RecordUseSeconds,
  RecordFilePathName,
};
