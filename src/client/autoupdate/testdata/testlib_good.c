/* A library whose registration entry succeeds and leaves a mark: the file
   named by QZAU_TESTLIB_MARK is created. */
#include <stdio.h>
#include <stdlib.h>

int DllRegisterServer(void) {
  const char* mark = getenv("QZAU_TESTLIB_MARK");
  if (mark != NULL) {
    FILE* f = fopen(mark, "w");
    if (f != NULL) fclose(f);
  }
  return 0;
}
