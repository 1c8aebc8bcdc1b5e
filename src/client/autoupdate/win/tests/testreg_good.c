/* A library whose DllRegisterServer succeeds and leaves a mark: a file
   named by the environment variable QZAU_TESTREG_MARK. */
#include <windows.h>

HRESULT __stdcall DllRegisterServer(void) {
  wchar_t mark[MAX_PATH];
  DWORD n = GetEnvironmentVariableW(L"QZAU_TESTREG_MARK", mark, MAX_PATH);
  if (n > 0 && n < MAX_PATH) {
    HANDLE h = CreateFileW(mark, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  return S_OK;
}
