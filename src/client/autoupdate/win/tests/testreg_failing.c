/* A library whose DllRegisterServer fails. */
#include <windows.h>

HRESULT __stdcall DllRegisterServer(void) { return E_FAIL; }
