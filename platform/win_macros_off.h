// Takes back the macros of <windows.h> whose names the programs use for
// their own functions and members. Included after every <windows.h>.
#undef DeleteFile
#undef ReplaceFile
#undef CreateEvent
#undef ReportEvent
#undef GetMessage
#undef SendMessage
#undef PostMessage
#undef GetObject
#undef CopyFile
#undef MoveFile
#undef CreateDirectory
#undef GetCurrentTime
#undef Yield
#undef interface
#undef ERROR
#undef DELETE
#undef IN
#undef OUT
#undef OPTIONAL
#undef small
#undef near
#undef far
