// Account control, browser protected mode and elevated creation for the
// control library.
#pragma once

#include <windows.h>
#include <objbase.h>

namespace qzau::win {

// *enabled 1 when HKLM policy "EnableLUA" is a non-zero DWORD; the registry
// result of the open or read (0 on success).
LONG IsUacEnabled(int* enabled);
// The cached answer of IEIsProtectedModeProcess of "ieframe.dll"
// (E_NOTIMPL, flag untouched, where there is none); S_OK and E_NOTIMPL
// answers are kept for the process, other failures asked again.
HRESULT IsProtectedModeProcess(BOOL* is_protected);
HRESULT IsProtectedMode(BOOL* is_protected);
// Creates the class through the elevation moniker in the system's COM
// surrogate after the user's consent: CoGetObject of
// "Elevation:Administrator!new:{clsid}" with BIND_OPTS3 holding only the
// owner window and CLSCTX_LOCAL_SERVER.
HRESULT CreateInstanceAsAdmin(HWND owner, REFCLSID clsid, REFIID riid, void** out);

}  // namespace qzau::win
