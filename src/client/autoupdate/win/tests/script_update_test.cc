// The script-driven update of the real control (qzau.dll, registered) under
// a client site whose page is of the installation's sites: install scripts,
// modules with version resources and a package descriptor fetched by URL
// moniker from a folder (file: addresses), a module in use written under
// its pending name and finished at the next start, and commands started
// and waited for.
//
//   script_update_test.exe <work folder> <folder of the test modules>
//                          [<web tier port> <web tier folder>]
#include <windows.h>
#include <ocidl.h>
#include <urlmon.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "client/autoupdate/au_helpers.h"
#include "client/autoupdate/win/tests/win_check.h"
#include "client/autoupdate/win/win_platform.h"
#include "qzau.h"

using namespace qzwt;

namespace {

std::wstring g_work, g_bin, g_home;

// The control's page.
class Site : public PageSite {
 public:
  Site() : PageSite(L"https://web.example.com/corvane/update.jsp") {}
};

// Events in order: "S<state>", "C" Complete, "L" Loaded, "E<reason>".
class Events : public EventSink<DIID__IQZAUCtrlEvents> {
 public:
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
    if (!text.empty()) text += ' ';
    if (id == 1) {
      VARIANT r;
      CallById(ctrl, 5, DISPATCH_PROPERTYGET, {}, &r);
      text += "S" + std::to_string(r.vt == VT_I4 ? r.lVal : -1);
    } else if (id == 2) {
      text += "C";
    } else if (id == 3) {
      text += "L";
    } else if (id == 4) {
      text += "E" + std::to_string(p->cArgs == 2 && p->rgvarg[1].vt == VT_I4 ? p->rgvarg[1].lVal : -1);
    } else {
      text += "?";
    }
    return S_OK;
  }
  IDispatch* ctrl = nullptr;
  std::string text;
};

// One control under the site with the event sink connected.
struct Control {
  Control() {
    QZ_CHECK_HR(CoCreateInstance(CLSID_QZAUCtrl, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                                 reinterpret_cast<void**>(&obj)),
                S_OK);
    if (obj == nullptr) return;
    obj->SetClientSite(&site);
    obj->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d));
    events.ctrl = d;
    IConnectionPointContainer* cpc = nullptr;
    obj->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&cpc));
    if (cpc != nullptr) {
      cpc->FindConnectionPoint(DIID__IQZAUCtrlEvents, &point);
      cpc->Release();
    }
    if (point != nullptr) point->Advise(&events, &cookie);
  }
  ~Control() {
    if (point != nullptr) {
      point->Unadvise(cookie);
      point->Release();
    }
    if (d != nullptr) d->Release();
    if (obj != nullptr) {
      obj->SetClientSite(nullptr);
      obj->Release();
    }
  }
  HRESULT Put(DISPID id, const std::wstring& value) {
    return CallById(d, id, DISPATCH_PROPERTYPUT, {Bstr(value.c_str())}, nullptr);
  }
  HRESULT Method(DISPID id, std::vector<VARIANT> args = {}) { return CallById(d, id, DISPATCH_METHOD, args, nullptr); }
  LONG Number(DISPID id) {
    VARIANT r;
    CallById(d, id, DISPATCH_PROPERTYGET, {}, &r);
    LONG n = r.vt == VT_I4 ? r.lVal : r.vt == VT_I2 ? r.iVal : -1;
    VariantClear(&r);
    return n;
  }
  std::wstring TextOf(DISPID id, std::vector<VARIANT> args) {
    VARIANT r;
    CallById(d, id, DISPATCH_METHOD, args, &r);
    std::wstring t = r.vt == VT_BSTR ? Text(r.bstrVal) : L"(none)";
    VariantClear(&r);
    return t;
  }
  Site site;
  Events events;
  IOleObject* obj = nullptr;
  IDispatch* d = nullptr;
  IConnectionPoint* point = nullptr;
  DWORD cookie = 0;
};

std::wstring FileUrl(const std::wstring& path) {
  std::wstring u = L"file:///" + path;
  for (auto& c : u)
    if (c == L'\\') c = L'/';
  return u;
}

std::string Narrow(const std::wstring& w) { return qzau::win::Utf8(w.c_str()); }

void Copy(const std::wstring& from, const std::wstring& to) { QZ_CHECK(CopyFileW(from.c_str(), to.c_str(), FALSE)); }

std::wstring Version(const std::wstring& path) { return qzau::win::Wide(qzau::win::ProcessPlatform().FileVersionText(Narrow(path))); }

const char* kScript =
    "<QZINSTALL>\r\n<INSTALL>\r\n"
    "<MODULE NAME=\"mod.dll\" TYPE=\"WIN32 DLL\" VERSION=\"2.10\" DATE=\"2000/01/01 00:00:00\" EXTRACTDIR=\"%CORVANE%\" REGFLAG=\"NO\"/>\r\n"
    "<MODULE NAME=\"same.dll\" TYPE=\"WIN32 DLL\" VERSION=\"2.9\" DATE=\"2099/01/01 00:00:00\" EXTRACTDIR=\"%CORVANE%\" REGFLAG=\"NO\"/>\r\n"
    "<MODULE NAME=\"data.txt\" EXTRACTDIR=\"%CORVANE%\\sub\"/>\r\n"
    "<MODULE NAME=\"busy.txt\" EXTRACTDIR=\"%CORVANE%\" FORCEUPDATE=\"YES\"/>\r\n"
    "</INSTALL>\r\n<AFTERINSTALL>\r\n"
    "<RUN VERB=\"OPEN\" FILE=\"%BIN%\\testwait.exe\" PARAMS=\"%WORK%\\ran.txt\" WAIT=\"TRUE\" CHECKDOWNLOADED=\"TRUE\"/>\r\n"
    "<RUN VERB=\"OPEN\" FILE=\"%BIN%\\testwait.exe\" PARAMS=\"NoExec\" WAIT=\"TRUE\"/>\r\n"
    "</AFTERINSTALL>\r\n</QZINSTALL>\r\n";

void ScriptRuns() {
  std::wstring web = g_work + L"\\web", files = web + L"\\files";
  CreateDirectoryW(web.c_str(), nullptr);
  CreateDirectoryW(files.c_str(), nullptr);
  WriteFileW(web + L"\\setup.xml", kScript);
  Copy(g_bin + L"\\testmod_v2.dll", files + L"\\mod.dll");
  Copy(g_bin + L"\\testmod_v2.dll", files + L"\\same.dll");
  WriteFileW(files + L"\\data.txt", "data");
  WriteFileW(files + L"\\busy.txt", "new busy");
  Copy(g_bin + L"\\testmod_v1.dll", g_home + L"\\mod.dll");
  Copy(g_bin + L"\\testmod_v2.dll", g_home + L"\\same.dll");
  WriteFileW(g_home + L"\\busy.txt", "old busy");
  // The version resources as the comparison reads them.
  QZ_CHECK(Version(g_home + L"\\mod.dll") == L"1.9a");
  QZ_CHECK(Version(g_home + L"\\same.dll") == L"2.10");

  // busy.txt is held open without delete sharing: it cannot be replaced.
  HANDLE busy = CreateFileW((g_home + L"\\busy.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            0, nullptr);
  QZ_CHECK(busy != INVALID_HANDLE_VALUE);
  {
    Control c;
    // A token takes the character after it along, as the folder macros do.
    QZ_CHECK_HR(c.Method(18, {Bstr(L"%BIN%"), Bstr((g_bin + L"\\").c_str())}), S_OK);
    QZ_CHECK_HR(c.Method(18, {Bstr(L"%WORK%"), Bstr((g_work + L"\\").c_str())}), S_OK);
    QZ_CHECK_HR(c.Put(1, FileUrl(web + L"\\setup.xml")), S_OK);
    QZ_CHECK_HR(c.Put(2, FileUrl(files)), S_OK);
    QZ_CHECK_HR(c.Method(4), S_OK);
    std::printf("  run events: %s\n", c.events.text.c_str());
    QZ_CHECK(c.events.text == "S3 S3 S3 S4 S5 C");
    // The after-install command was waited for; NOEXEC started nothing.
    QZ_CHECK(FileExistsW(g_work + L"\\ran.txt"));
    QZ_CHECK(Version(g_home + L"\\mod.dll") == L"2.10");
    QZ_CHECK(ReadFileW(g_home + L"\\same.dll") == ReadFileW(g_bin + L"\\testmod_v2.dll"));
    QZ_CHECK(ReadFileW(g_home + L"\\sub\\data.txt") == "data");
    QZ_CHECK(ReadFileW(g_home + L"\\busy.txt") == "old busy");
    QZ_CHECK(ReadFileW(g_home + L"\\busy.txt.UP1") == "new busy");
    QZ_CHECK(FileExistsW(g_home + L"\\~updelay.ser"));
    QZ_CHECK(c.Number(9) == 1);   // NeedReboot
    QZ_CHECK(c.Number(11) == 1);  // CompletedCount
    QZ_CHECK(c.Number(6) == 100);
    QZ_CHECK(c.TextOf(31, {I4(0)}) == L"2.10");
    std::wstring date = c.TextOf(32, {I4(0)});
    QZ_CHECK(date.size() == 19 && date[4] == L'/' && date[13] == L':');
    // A check while busy.txt is still in use: finishing the pending work
    // fails first (state 7), and the pending file stays for the next try.
    c.events.text.clear();
    QZ_CHECK_HR(c.Method(14), S_OK);
    QZ_CHECK(c.events.text == "S7 C");
    QZ_CHECK(FileExistsW(g_home + L"\\busy.txt.UP1"));
    QZ_CHECK(FileExistsW(g_home + L"\\~updelay.ser"));
  }
  CloseHandle(busy);
  // The next start renames the pending file into place first.
  {
    Control c;
    QZ_CHECK_HR(c.Put(1, FileUrl(web + L"\\missing.xml")), S_OK);
    QZ_CHECK_HR(c.Method(4), S_OK);
    std::printf("  next start events: %s\n", c.events.text.c_str());
    QZ_CHECK(ReadFileW(g_home + L"\\busy.txt") == "new busy");
    QZ_CHECK(!FileExistsW(g_home + L"\\busy.txt.UP1"));
    QZ_CHECK(!FileExistsW(g_home + L"\\~updelay.ser"));
    // The script cannot be had: the run ends after the moniker's end.
    QZ_CHECK(c.events.text == "S5 C");
  }
}

void Commands() {
  Control c;
  std::wstring waited = g_work + L"\\ran2.txt";
  QZ_CHECK_HR(c.Method(34, {Bstr(L"open"), Bstr((g_bin + L"\\testwait.exe").c_str()), Bstr(waited.c_str()), I4(0), I4(1)}),
              S_OK);
  QZ_CHECK(FileExistsW(waited));
  // A program in the temporary folder does not verify: not started.
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  Copy(g_bin + L"\\testwait.exe", std::wstring(temp) + L"qz_unsigned.exe");
  std::wstring refused = g_work + L"\\ran3.txt";
  QZ_CHECK_HR(c.Method(34, {Bstr(L"open"), Bstr(L"%TEMP%\\qz_unsigned.exe"), Bstr(refused.c_str()), I4(0), I4(1)}), S_OK);
  QZ_CHECK(!FileExistsW(refused));
  DeleteFileW((std::wstring(temp) + L"qz_unsigned.exe").c_str());
  // No browser window is known here: nothing to start or close.
  QZ_CHECK_HR(c.Method(35, {Bstr(L"")}), S_OK);
}

void Descriptor() {
  qzau::win::Win32Registry reg;
  reg.SetValue(qzau::RegRoot::kLocalMachine, "SOFTWARE\\QZTest", "Tools", qzau::RegValue::String(Narrow(g_home) + "\\tools\\"));
  std::wstring pkgs = g_work + L"\\web\\pkgs.xml";
  WriteFileW(pkgs,
             "<?xml version=\"1.0\"?><PACKAGES><PACKAGE NAME=\"one\" XML=\"web/one.xml\" MODULE=\"web/files\">"
             "<TITLE>One</TITLE><UPDATEPATH NAME=\"%TOOLS%\" TYPE=\"REGISTRY\" VALUE=\"HKLM,SOFTWARE\\QZTest,Tools\" "
             "ALT=\"C:\\none\\\"/></PACKAGE></PACKAGES>");
  WriteFileW(g_work + L"\\web\\one.xml",
             "<QZINSTALL><INSTALL><MODULE NAME=\"data.txt\" EXTRACTDIR=\"%TOOLS%\"/></INSTALL></QZINSTALL>");
  Control c;
  QZ_CHECK_HR(c.Put(30, FileUrl(g_work) + L"/"), S_OK);
  QZ_CHECK_HR(c.Put(19, L"web/pkgs.xml"), S_OK);
  QZ_CHECK(c.events.text == "L");
  QZ_CHECK(c.Number(20) == 1);
  QZ_CHECK_HR(c.Put(19, L"web/other.xml"), S_OK);
  QZ_CHECK(c.events.text == "L");
  QZ_CHECK_HR(c.Method(4), S_OK);
  std::printf("  descriptor events: %s\n", c.events.text.c_str());
  QZ_CHECK(ReadFileW(g_home + L"\\tools\\data.txt") == "data");
  reg.DeleteTree(qzau::RegRoot::kLocalMachine, "SOFTWARE\\QZTest");
}

// UseWininet: the update's downloads run on the WinINet worker against the
// web tier stand-in, its posts reach the control on this thread while the
// loop pumps, and the module the web tier fails ends the run.
void WininetRun(const std::wstring& port, const std::wstring& web) {
  std::wstring site = web + L"\\site\\s", files = site + L"\\files";
  CreateDirectoryW(site.c_str(), nullptr);
  CreateDirectoryW(files.c_str(), nullptr);
  WriteFileW(site + L"\\setup.xml",
             "<QZINSTALL><INSTALL><MODULE NAME=\"wa.txt\" SIZE=\"2\" EXTRACTDIR=\"%CORVANE%\"/>"
             "<MODULE NAME=\"wb.txt\" SIZE=\"2\" EXTRACTDIR=\"%CORVANE%\"/>"
             "<MODULE NAME=\"wc.txt\" SIZE=\"2\" EXTRACTDIR=\"%CORVANE%\"/></INSTALL></QZINSTALL>");
  for (const wchar_t* n : {L"wa.txt", L"wb.txt", L"wc.txt"}) WriteFileW(files + L"\\" + n, "ww");
  std::string script = ReadFileW(web + L"\\script") + "/s/files/wb.txt 500\n";
  WriteFileW(web + L"\\script", script.c_str());
  std::wstring base = L"http://127.0.0.1:" + port + L"/s";
  Control c;
  QZ_CHECK_HR(c.Method(45, {Bstr(L"true")}), S_OK);
  QZ_CHECK_HR(c.Put(1, base + L"/setup.xml"), S_OK);
  QZ_CHECK_HR(c.Put(2, base + L"/files"), S_OK);
  QZ_CHECK_HR(c.Method(4), S_OK);
  QZ_CHECK(PumpUntil([&] { return c.events.text.find('C') != std::string::npos; }));
  std::printf("  WinINet run events: %s\n", c.events.text.c_str());
  QZ_CHECK(c.events.text == "S3 E133 S4 S5 C");
  QZ_CHECK(ReadFileW(g_home + L"\\wa.txt") == "ww");
  QZ_CHECK(!FileExistsW(g_home + L"\\wb.txt"));
  QZ_CHECK(!FileExistsW(g_home + L"\\wc.txt"));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  g_work = argv[1];
  g_bin = argv[2];
  g_home = g_work + L"\\home";
  CreateDirectoryW(g_work.c_str(), nullptr);
  CreateDirectoryW(g_home.c_str(), nullptr);
  qzau::win::Win32Registry reg;
  reg.SetValue(qzau::RegRoot::kLocalMachine, qzau::kClientKey, qzau::kAllowedSitesValue,
               qzau::RegValue::String("https://web.example.com"));
  reg.SetValue(qzau::RegRoot::kLocalMachine, qzau::kClientKey, "InstallDir", qzau::RegValue::String(Narrow(g_home) + "\\"));
  CoInitialize(nullptr);
  ScriptRuns();
  Commands();
  Descriptor();
  if (argc >= 5) WininetRun(argv[3], argv[4]);
  CoUninitialize();
  reg.SetValue(qzau::RegRoot::kLocalMachine, qzau::kClientKey, "InstallDir", qzau::RegValue::String(""));
  return Finish("script_update_test");
}
