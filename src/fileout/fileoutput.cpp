#include "fileout/fileoutput.h"

#include "app/errorlog.h"

// The format writers are not built yet: every song in file output mode fails at its start.
int ovOpenOutputFile() {
  ovLog(L"ovOpenOutputFile file output is not available in this build");
  return 1;
}

int ovOutputToFile(const void*, int, int) {
  ovLog(L"ovOutputToFile error null g_tempfilefp");
  return 1;
}

int ovCloseWriteFormat(int) { return 0; }
int ovCloseOutputFile() { return 0; }
bool ovOutputFileIsOpen() { return false; }
void ovForgetOutputFile() {}
