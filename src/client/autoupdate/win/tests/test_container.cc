// A container for the auto-update control without a browser: it creates
// the control, gives it a client site whose moniker names a page address,
// calls members by DISPID through IDispatch, connects two event sinks and
// checks what reaches them; a second control under a page outside the
// allow-list must refuse every acting member.
#include <windows.h>
#include <objsafe.h>
#include <ocidl.h>
#include <olectl.h>
#include <urlmon.h>

#include <cstdio>
#include <string>
#include <vector>

#include "client/autoupdate/au_helpers.h"
#include "client/autoupdate/win/elevation.h"
#include "client/autoupdate/win/tests/win_check.h"
#include "client/autoupdate/win/win_platform.h"
#include "qzau.h"

using namespace qzwt;

namespace {

// What reached the sinks: sink number, DISPID, arguments in declaration order.
struct Delivery {
  int sink;
  DISPID id;
  std::vector<LONG> args;
};
std::vector<Delivery> g_deliveries;

class Sink : public EventSink<DIID__IQZAUCtrlEvents> {
 public:
  explicit Sink(int number) : number_(number) {}
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID lcid, WORD flags, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
    Delivery d{number_, id, {}};
    for (UINT i = p->cArgs; i > 0; --i) d.args.push_back(p->rgvarg[i - 1].vt == VT_I4 ? p->rgvarg[i - 1].lVal : -999);
    if (lcid != 0x400 || flags != DISPATCH_METHOD) d.args.push_back(-1);
    g_deliveries.push_back(d);
    // The first sink fails: the second is served all the same.
    return number_ == 1 ? E_FAIL : S_OK;
  }

 private:
  int number_;
};

// The member's own result: the exception code when the automation layer
// reports a failing member as DISP_E_EXCEPTION.
HRESULT Call(IDispatch* d, DISPID id, WORD flags, std::vector<VARIANT> args, VARIANT* result) {
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPPARAMS params{};
  params.cArgs = static_cast<UINT>(reversed.size());
  params.rgvarg = reversed.empty() ? nullptr : reversed.data();
  DISPID put = DISPID_PROPERTYPUT;
  if (flags == DISPATCH_PROPERTYPUT) {
    params.cNamedArgs = 1;
    params.rgdispidNamedArgs = &put;
  }
  VARIANT local;
  VARIANT* out = result != nullptr ? result : &local;
  VariantInit(out);
  EXCEPINFO excep{};
  UINT arg_err = 0;
  HRESULT hr = d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, out, &excep, &arg_err);
  if (hr == DISP_E_EXCEPTION) hr = excep.scode;
  SysFreeString(excep.bstrSource);
  SysFreeString(excep.bstrDescription);
  SysFreeString(excep.bstrHelpFile);
  for (auto& v : args) VariantClear(&v);
  if (result == nullptr) VariantClear(&local);
  return hr;
}

constexpr WORD kGet = DISPATCH_PROPERTYGET;
constexpr WORD kPut = DISPATCH_PROPERTYPUT;
constexpr WORD kMethod = DISPATCH_METHOD;

std::wstring TextOf(const VARIANT& v) { return v.vt == VT_BSTR ? Text(v.bstrVal) : L"(not a text)"; }

IOleObject* NewControl() {
  IOleObject* obj = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_QZAUCtrl, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                                reinterpret_cast<void**>(&obj));
  QZ_CHECK_HR(hr, S_OK);
  return SUCCEEDED(hr) ? obj : nullptr;
}

void AllowedPage() {
  IOleObject* obj = NewControl();
  if (obj == nullptr) return;
  PageSite site(L"https://web.example.com/corvane/update.jsp");
  DWORD misc = 0;
  QZ_CHECK_HR(obj->GetMiscStatus(DVASPECT_CONTENT, &misc), S_OK);
  QZ_CHECK(misc == 131473);
  QZ_CHECK_HR(obj->SetClientSite(&site), S_OK);
  IObjectSafety* safety = nullptr;
  QZ_CHECK_HR(obj->QueryInterface(IID_IObjectSafety, reinterpret_cast<void**>(&safety)), S_OK);
  const DWORD both = INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA;
  QZ_CHECK_HR(safety->SetInterfaceSafetyOptions(IID_IDispatch, both, both), S_OK);
  safety->Release();
  IProvideClassInfo2* pci = nullptr;
  QZ_CHECK_HR(obj->QueryInterface(IID_IProvideClassInfo2, reinterpret_cast<void**>(&pci)), S_OK);
  GUID source{};
  QZ_CHECK_HR(pci->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source), S_OK);
  QZ_CHECK(source == DIID__IQZAUCtrlEvents);
  ITypeInfo* ci = nullptr;
  QZ_CHECK_HR(pci->GetClassInfo(&ci), S_OK);
  if (ci != nullptr) ci->Release();
  pci->Release();

  IDispatch* d = nullptr;
  QZ_CHECK_HR(obj->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d)), S_OK);
  VARIANT r;
  // Package 0 comes into being on the first write.
  QZ_CHECK_HR(Call(d, 20, kGet, {}, &r), S_OK);
  QZ_CHECK(r.vt == VT_I4 && r.lVal == 0);
  QZ_CHECK_HR(Call(d, 1, kGet, {}, &r), S_OK);
  QZ_CHECK(TextOf(r).empty());
  VariantClear(&r);
  QZ_CHECK_HR(Call(d, 20, kGet, {}, &r), S_OK);
  QZ_CHECK(r.lVal == 0);
  QZ_CHECK_HR(Call(d, 1, kPut, {Bstr(L"http://h/p/setup.xml")}, nullptr), S_OK);
  QZ_CHECK_HR(Call(d, 1, kGet, {}, &r), S_OK);
  QZ_CHECK(TextOf(r) == L"http://h/p/setup.xml");
  VariantClear(&r);
  QZ_CHECK_HR(Call(d, 20, kGet, {}, &r), S_OK);
  QZ_CHECK(r.lVal == 1);
  QZ_CHECK_HR(Call(d, 2, kPut, {Bstr(L"http://h/p/")}, nullptr), S_OK);
  QZ_CHECK_HR(Call(d, 40, kPut, {Bstr(L"http://h/cm.xml")}, nullptr), S_OK);
  QZ_CHECK_HR(Call(d, 40, kGet, {}, &r), S_OK);
  QZ_CHECK(TextOf(r) == L"http://h/cm.xml");
  VariantClear(&r);
  // Keys: options exactly, values upper-cased.
  QZ_CHECK_HR(Call(d, 21, kMethod, {Bstr(L"value")}, &r), S_OK);
  QZ_CHECK(TextOf(r).empty());
  VariantClear(&r);
  QZ_CHECK_HR(Call(d, 22, kMethod, {I4(0), Bstr(L"xml")}, &r), S_OK);
  QZ_CHECK(TextOf(r) == L"http://h/p/setup.xml");
  VariantClear(&r);
  QZ_CHECK_HR(Call(d, 22, kMethod, {I4(0), Bstr(L"module")}, &r), S_OK);
  QZ_CHECK(TextOf(r) == L"http://h/p/");
  VariantClear(&r);
  QZ_CHECK_HR(Call(d, 22, kMethod, {I4(7), Bstr(L"NAME")}, &r), S_OK);
  // A null text: through the automation layer an empty one at most.
  QZ_CHECK(r.vt == VT_EMPTY || (r.vt == VT_BSTR && SysStringLen(r.bstrVal) == 0));
  VariantClear(&r);
  // CurrentURI gets its slash; an empty value keeps it.
  QZ_CHECK_HR(Call(d, 30, kPut, {Bstr(L"http://h/app")}, nullptr), S_OK);
  QZ_CHECK_HR(Call(d, 30, kPut, {Bstr(L"")}, nullptr), S_OK);
  QZ_CHECK_HR(Call(d, 30, kGet, {}, &r), S_OK);
  QZ_CHECK(TextOf(r) == L"http://h/app/");
  VariantClear(&r);
  // Numbers and states.
  struct NumberCase {
    DISPID id;
    LONG want;
  } numbers[] = {{3, 0}, {5, 0}, {6, 0}, {8, 100}, {9, 0}, {11, 0}, {12, 0}, {16, 0}, {23, 0}, {25, 0}, {46, 0}};
  for (const auto& c : numbers) {
    QZ_CHECK_HR(Call(d, c.id, kGet, {}, &r), S_OK);
    LONG got = r.vt == VT_I2 ? r.iVal : r.lVal;
    if (got != c.want) std::printf("  DISPID %ld gave %ld\n", static_cast<long>(c.id), static_cast<long>(got));
    QZ_CHECK(got == c.want);
  }
  QZ_CHECK_HR(Call(d, 16, kPut, {I4(2)}, nullptr), S_OK);
  QZ_CHECK_HR(Call(d, 16, kGet, {}, &r), S_OK);
  QZ_CHECK(r.lVal == 2);
  QZ_CHECK_HR(Call(d, 37, kMethod, {I2(40)}, nullptr), S_OK);
  QZ_CHECK_HR(Call(d, 18, kMethod, {Bstr(L"%APP%"), Bstr(L"C:\\App")}, nullptr), S_OK);
  QZ_CHECK_HR(Call(d, 45, kMethod, {Bstr(L"TRUE")}, nullptr), S_OK);
  QZ_CHECK_HR(Call(d, 36, kPut, {Bstr(L"C:\\work")}, nullptr), S_OK);
  QZ_CHECK_HR(Call(d, 36, kGet, {}, &r), S_OK);
  QZ_CHECK(TextOf(r) == L"C:\\work");
  VariantClear(&r);
  for (DISPID id : {7, 47, 48, 49}) {
    HRESULT hr = Call(d, id, kGet, {}, &r);
    QZ_CHECK(hr == S_OK);
    VariantClear(&r);
  }
  QZ_CHECK_HR(Call(d, 24, kGet, {}, &r), S_OK);
  QZ_CHECK(TextOf(r) == L"http://h/p/setup.xml");
  VariantClear(&r);
  // Indexes out of range.
  QZ_CHECK_HR(Call(d, 26, kMethod, {I4(0), Bstr(L"NAME")}, &r), E_FAIL);
  QZ_CHECK_HR(Call(d, 27, kMethod, {I4(2)}, nullptr), S_OK);
  QZ_CHECK_HR(Call(d, 23, kPut, {I4(3)}, nullptr), S_OK);
  QZ_CHECK_HR(Call(d, 24, kGet, {}, &r), E_FAIL);
  QZ_CHECK_HR(Call(d, 25, kGet, {}, &r), E_FAIL);
  QZ_CHECK_HR(Call(d, 47, kGet, {}, &r), E_FAIL);
  QZ_CHECK_HR(Call(d, 7, kGet, {}, &r), E_FAIL);
  QZ_CHECK_HR(Call(d, 27, kMethod, {I4(2)}, nullptr), E_FAIL);
  QZ_CHECK_HR(Call(d, 29, kMethod, {}, nullptr), E_FAIL);
  QZ_CHECK_HR(Call(d, 23, kPut, {I4(0)}, nullptr), S_OK);
  QZ_CHECK_HR(Call(d, 28, kMethod, {}, nullptr), S_OK);
  // Language and the system queries.
  QZ_CHECK_HR(Call(d, 33, kMethod, {}, &r), S_OK);
  QZ_CHECK(r.lVal >= 0 && r.lVal <= 4);
  wchar_t windir[MAX_PATH];
  GetWindowsDirectoryW(windir, MAX_PATH);
  QZ_CHECK_HR(Call(d, 50, kMethod, {Bstr(windir)}, &r), S_OK);
  QZ_CHECK(r.vt == VT_BOOL && r.boolVal == VARIANT_TRUE);
  QZ_CHECK_HR(Call(d, 50, kMethod, {Bstr(L"C:\\no\\such\\thing")}, &r), S_OK);
  QZ_CHECK(r.vt == VT_BOOL && r.boolVal == VARIANT_FALSE);
  QZ_CHECK_HR(Call(d, 15, kMethod, {Bstr(L"C:\\")}, &r), S_OK);
  QZ_CHECK(r.vt == VT_R8 && r.dblVal > 0);
  QZ_CHECK_HR(Call(d, 15, kMethod, {Bstr(L"Q:\\missing")}, &r), S_OK);
  QZ_CHECK(r.vt == VT_R8 && r.dblVal == -1);
  // The file dispatcher, in-process (account control is off here).
  QZ_CHECK_HR(Call(d, 101, kMethod, {}, &r), S_OK);
  QZ_CHECK(r.vt == VT_UNKNOWN && r.punkVal != nullptr);
  if (r.vt == VT_UNKNOWN && r.punkVal != nullptr) {
    IDispatch* fd = nullptr;
    QZ_CHECK_HR(r.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&fd)), S_OK);
    if (fd != nullptr) fd->Release();
  }
  VariantClear(&r);
  // Every member is built: the module update's members answer as below.
  struct Later {
    DISPID id;
    WORD flags;
    std::vector<VARIANT> args;
  };
  // The members of the module update: GetRV, InstallEnabled and RemoveFiles
  // answer S_OK; the update fails without a file dispatcher for the core's
  // update code; the elevated browser is refused for a page outside the
  // installation's sites.
  std::vector<Later> built = {
      {10, kMethod, {Bstr(L"HKLM"), Bstr(L"SOFTWARE\\Pellavine\\Corvane"), Bstr(L"BinDir"), I4(260)}},
      {13, kGet, {}},
      {44, kMethod, {Bstr(L"setup")}},
      {102, kMethod, {Bstr(L"C:\\"), Bstr(L"*.tmp")}},
      {105, kMethod, {Bstr(L"http://h/"), Bstr(L"setup")}},
  };
  const HRESULT built_answers[] = {S_OK, S_OK, E_FAIL, S_OK, E_FAIL};
  for (std::size_t i = 0; i < built.size(); ++i) {
    HRESULT hr = Call(d, built[i].id, built[i].flags, built[i].args, &r);
    if (hr != built_answers[i])
      std::printf("  DISPID %ld: 0x%08lX\n", static_cast<long>(built[i].id), static_cast<unsigned long>(hr));
    QZ_CHECK(hr == built_answers[i]);
    VariantClear(&r);
  }
  // What the update keeps: the setup package name.
  QZ_CHECK_HR(Call(d, 48, kGet, {}, &r), S_OK);
  QZ_CHECK(TextOf(r) == L"setup");
  VariantClear(&r);
  // Unknown DISPIDs are not members.
  for (DISPID id : {38, 39, 41, 42, 43, 51, 99}) {
    std::vector<VARIANT> none;
    QZ_CHECK_HR(Call(d, id, kMethod, none, &r), DISP_E_MEMBERNOTFOUND);
  }

  // Events: both sinks, in connection order, arguments in order.
  IConnectionPointContainer* cpc = nullptr;
  QZ_CHECK_HR(obj->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&cpc)), S_OK);
  IConnectionPoint* cp = nullptr;
  IConnectionPoint* none = nullptr;
  QZ_CHECK_HR(cpc->FindConnectionPoint(IID_IDispatch, &none), CONNECT_E_NOCONNECTION);
  QZ_CHECK(none == nullptr);
  QZ_CHECK_HR(cpc->FindConnectionPoint(DIID__IQZAUCtrlEvents, &cp), S_OK);
  Sink one(1), two(2);
  DWORD c1 = 0, c2 = 0;
  QZ_CHECK_HR(cp->Advise(&one, &c1), S_OK);
  QZ_CHECK_HR(cp->Advise(&two, &c2), S_OK);
  g_deliveries.clear();
  QZ_CHECK_HR(Call(d, 100, kMethod, {Bstr(L"OnErrorRaised"), I4(133), I4(404)}, nullptr), S_OK);
  QZ_CHECK(g_deliveries.size() == 2);
  if (g_deliveries.size() == 2) {
    QZ_CHECK(g_deliveries[0].sink == 1 && g_deliveries[1].sink == 2);
    for (const auto& dv : g_deliveries) {
      QZ_CHECK(dv.id == 4);
      QZ_CHECK((dv.args == std::vector<LONG>{133, 404}));
    }
  }
  struct EventCase {
    const wchar_t* name;
    HRESULT want;
    DISPID id;  // 0: nothing delivered
  } events[] = {
      {L"complete", S_OK, 2}, {L"OnCompleteUpdateClientModules", S_OK, 5}, {L"", S_FALSE, 0}, {L"Loaded", S_FALSE, 0}};
  IQZAUCtrl* ctrl = nullptr;
  QZ_CHECK_HR(obj->QueryInterface(IID_IQZAUCtrl, reinterpret_cast<void**>(&ctrl)), S_OK);
  for (const auto& e : events) {
    g_deliveries.clear();
    BSTR name = SysAllocString(e.name);
    QZ_CHECK_HR(ctrl->FireEvent(name, 0, 0), e.want);
    SysFreeString(name);
    if (e.id == 0) {
      QZ_CHECK(g_deliveries.empty());
    } else {
      QZ_CHECK(g_deliveries.size() == 2 && g_deliveries[0].id == e.id && g_deliveries[1].id == e.id &&
               g_deliveries[0].args.empty());
    }
  }
  // Optional arguments default to 0 through IDispatch.
  g_deliveries.clear();
  QZ_CHECK_HR(Call(d, 100, kMethod, {Bstr(L"OnErrorRaised")}, nullptr), S_OK);
  QZ_CHECK(g_deliveries.size() == 2 && (g_deliveries[0].args == std::vector<LONG>{0, 0}));
  QZ_CHECK_HR(cp->Unadvise(c2), S_OK);
  QZ_CHECK_HR(cp->Unadvise(c2), CONNECT_E_NOCONNECTION);
  g_deliveries.clear();
  BSTR complete = SysAllocString(L"Complete");
  ctrl->FireEvent(complete, 0, 0);
  SysFreeString(complete);
  QZ_CHECK(g_deliveries.size() == 1 && g_deliveries[0].sink == 1);
  cp->Unadvise(c1);
  cp->Release();
  cpc->Release();
  ctrl->Release();
  d->Release();
  obj->SetClientSite(nullptr);
  obj->Close(OLECLOSE_NOSAVE);
  QZ_CHECK(obj->Release() == 0);
  QZ_CHECK(one.refs_ == 1 && two.refs_ == 1 && site.refs_ == 1);
}

// Under a page outside the allow-list, or without a page: every acting
// member answers E_ACCESSDENIED and nothing starts.
void RefusedPage(const wchar_t* url) {
  IOleObject* obj = NewControl();
  if (obj == nullptr) return;
  PageSite site(url != nullptr ? url : L"");
  if (url != nullptr) obj->SetClientSite(&site);
  IObjectSafety* safety = nullptr;
  obj->QueryInterface(IID_IObjectSafety, reinterpret_cast<void**>(&safety));
  const DWORD both = INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA;
  QZ_CHECK_HR(safety->SetInterfaceSafetyOptions(IID_IDispatch, both, both), E_FAIL);
  DWORD supported = 1, enabled = 1;
  QZ_CHECK_HR(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), S_OK);
  QZ_CHECK(supported == 0 && enabled == 0);
  safety->Release();
  IDispatch* d = nullptr;
  obj->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d));
  struct Acting {
    DISPID id;
    WORD flags;
    std::vector<VARIANT> args;
  };
  std::vector<Acting> acting = {
      {1, kPut, {Bstr(L"http://h/s.xml")}},
      {2, kPut, {Bstr(L"http://h/")}},
      {3, kPut, {I4(1)}},
      {4, kMethod, {}},
      {10, kMethod, {Bstr(L"HKLM"), Bstr(L"SOFTWARE"), Bstr(L"x"), I4(10)}},
      {14, kMethod, {}},
      {15, kMethod, {Bstr(L"C:\\")}},
      {17, kMethod, {}},
      {19, kPut, {Bstr(L"http://h/p.xml")}},
      {29, kMethod, {}},
      {31, kMethod, {I4(0)}},
      {32, kMethod, {I4(0)}},
      {34, kMethod, {Bstr(L"open"), Bstr(L"cmd.exe"), Bstr(L""), I4(1), I4(0)}},
      {35, kMethod, {Bstr(L"http://h/")}},
      {40, kPut, {Bstr(L"http://h/cm.xml")}},
      {50, kMethod, {Bstr(L"C:\\")}},
      {101, kMethod, {}},
      {102, kMethod, {Bstr(L"C:\\"), Bstr(L"*")}},
      {103, kMethod, {}},
      {104, kMethod, {}},
  };
  for (auto& a : acting) {
    VARIANT r;
    HRESULT hr = Call(d, a.id, a.flags, a.args, &r);
    if (hr != E_ACCESSDENIED) std::printf("  DISPID %ld: 0x%08lX\n", static_cast<long>(a.id), static_cast<unsigned long>(hr));
    QZ_CHECK(hr == E_ACCESSDENIED);
    VariantClear(&r);
  }
  VARIANT r;
  QZ_CHECK_HR(Call(d, 20, kGet, {}, &r), S_OK);
  QZ_CHECK(r.lVal == 0);
  QZ_CHECK_HR(Call(d, 5, kGet, {}, &r), S_OK);
  d->Release();
  obj->SetClientSite(nullptr);
  obj->Release();
}

// Account control read from the policy value; with it on, the control asks
// for the file dispatcher through the elevation moniker, which nothing here
// can grant: the failure comes back unchanged and the control hands out no
// object.
void Elevation() {
  qzau::win::Win32Registry reg;
  struct Case {
    int value;  // -1: no value
    LONG want_rc_zero;
    int want_enabled;
  } cases[] = {{0, 1, 0}, {1, 1, 1}, {5, 1, 1}, {-1, 0, 0}};
  for (const auto& c : cases) {
    reg.DeleteTree(qzau::RegRoot::kLocalMachine, qzau::kPolicyKey);
    if (c.value >= 0) {
      reg.SetValue(qzau::RegRoot::kLocalMachine, qzau::kPolicyKey, "EnableLUA",
                   qzau::RegValue::Dword(static_cast<std::uint32_t>(c.value)));
    }
    int enabled = 7;
    LONG rc = qzau::win::IsUacEnabled(&enabled);
    QZ_CHECK((rc == 0) == (c.want_rc_zero == 1));
    QZ_CHECK(enabled == c.want_enabled);
  }
  IUnknown* elevated = reinterpret_cast<IUnknown*>(1);
  HRESULT hr = qzau::win::CreateInstanceAsAdmin(nullptr, CLSID_QZAUCtrl, IID_IUnknown, reinterpret_cast<void**>(&elevated));
  QZ_CHECK(FAILED(hr));
  QZ_CHECK(elevated == nullptr);
  BOOL is_protected = 7;
  HRESULT p1 = qzau::win::IsProtectedMode(&is_protected);
  HRESULT p2 = qzau::win::IsProtectedMode(&is_protected);
  QZ_CHECK(p1 == p2);

  // EnableLUA on: the control's file dispatcher would be elevated.
  reg.SetValue(qzau::RegRoot::kLocalMachine, qzau::kPolicyKey, "EnableLUA", qzau::RegValue::Dword(1));
  IOleObject* obj = NewControl();
  if (obj != nullptr) {
    PageSite site(L"https://web.example.com/corvane/update.jsp");
    obj->SetClientSite(&site);
    IDispatch* d = nullptr;
    obj->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d));
    VARIANT r;
    QZ_CHECK_HR(Call(d, 101, kMethod, {}, &r), S_OK);
    QZ_CHECK(r.vt == VT_EMPTY || (r.vt == VT_UNKNOWN && r.punkVal == nullptr));
    VariantClear(&r);
    d->Release();
    obj->SetClientSite(nullptr);
    obj->Release();
  }
  reg.DeleteTree(qzau::RegRoot::kLocalMachine, qzau::kPolicyKey);
}

// A whole module update through the control (BeginUpdateClientModules):
// WinINet against the web tier stand-in, the file dispatcher of the real
// qzauut.dll in-process, the progress dialog on the way, the files and the
// client list in a bin folder of its own, the completion event at the end.
void UpdateRun(int port, const std::wstring& folder) {
  qzau::win::Win32Registry reg;
  const std::string home = qzau::win::Utf8((folder + L"\\home").c_str());
  CreateDirectoryW((folder + L"\\home").c_str(), nullptr);
  CreateDirectoryW((folder + L"\\home\\bin").c_str(), nullptr);
  reg.SetValue(qzau::RegRoot::kLocalMachine, qzau::kClientKey, "InstallDir", qzau::RegValue::String(home));
  reg.SetValue(qzau::RegRoot::kLocalMachine, qzau::kClientKey, "BinDir", qzau::RegValue::String(home + "\\bin"));
  qzwt::WriteFileW(folder + L"\\home\\bin\\b.txt", "old b");
  IOleObject* obj = NewControl();
  if (obj == nullptr) return;
  PageSite site(L"https://web.example.com/corvane/update.jsp");
  obj->SetClientSite(&site);
  IDispatch* d = nullptr;
  QZ_CHECK_HR(obj->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d)), S_OK);
  IConnectionPointContainer* cpc = nullptr;
  IConnectionPoint* cp = nullptr;
  QZ_CHECK_HR(obj->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&cpc)), S_OK);
  QZ_CHECK_HR(cpc->FindConnectionPoint(DIID__IQZAUCtrlEvents, &cp), S_OK);
  Sink sink(2);
  DWORD cookie = 0;
  QZ_CHECK_HR(cp->Advise(&sink, &cookie), S_OK);
  g_deliveries.clear();
  const std::wstring list = L"http://127.0.0.1:" + std::to_wstring(port) + L"/cm/list.xml";
  QZ_CHECK_HR(Call(d, 40, kPut, {Bstr(list.c_str())}, nullptr), S_OK);
  QZ_CHECK_HR(Call(d, 44, kMethod, {Bstr(L"setup")}, nullptr), S_OK);
  QZ_CHECK(g_deliveries.size() == 1 && g_deliveries[0].id == 5);
  QZ_CHECK(qzwt::ReadFileW(folder + L"\\home\\bin\\a.txt") == "new a");
  QZ_CHECK(qzwt::ReadFileW(folder + L"\\home\\bin\\b.txt") == "new b");
  const std::string client = qzwt::ReadFileW(folder + L"\\home\\bin\\cmversioninfo.xml");
  QZ_CHECK(client.find("name=\"a.txt\" version=\"1.0\"") != std::string::npos);
  QZ_CHECK(client.find("name=\"b.txt\" version=\"2.0\"") != std::string::npos);
  // A second run finds nothing newer: no module is fetched again.
  const std::string before = qzwt::ReadFileW(folder + L"\\received");
  g_deliveries.clear();
  QZ_CHECK_HR(Call(d, 44, kMethod, {Bstr(L"setup")}, nullptr), S_OK);
  QZ_CHECK(g_deliveries.size() == 1 && g_deliveries[0].id == 5);
  const std::string after = qzwt::ReadFileW(folder + L"\\received").substr(before.size());
  QZ_CHECK(after.find("REQ GET /cm/list.xml") != std::string::npos);
  QZ_CHECK(after.find("REQ GET /cm/a.txt") == std::string::npos);
  cp->Unadvise(cookie);
  cp->Release();
  cpc->Release();
  d->Release();
  obj->SetClientSite(nullptr);
  obj->Close(OLECLOSE_NOSAVE);
  obj->Release();
  reg.DeleteTree(qzau::RegRoot::kLocalMachine, qzau::kClientKey);
  reg.SetValue(qzau::RegRoot::kLocalMachine, qzau::kClientKey, qzau::kAllowedSitesValue,
               qzau::RegValue::String("https://web.example.com"));
}

}  // namespace

void DownloadCases(int port, const std::wstring& folder);
void ProgressCases();
// identity_download_cases.cc
void IdentityAndDownloadCases();

// test_container [<port of the web tier stand-in> <its folder>]
int wmain(int argc, wchar_t** argv) {
  qzau::win::Win32Registry reg;
  reg.SetValue(qzau::RegRoot::kLocalMachine, qzau::kClientKey, qzau::kAllowedSitesValue,
               qzau::RegValue::String("https://web.example.com"));
  CoInitialize(nullptr);
  AllowedPage();
  RefusedPage(L"https://evil.example.com/x.html");
  RefusedPage(L"http://web.example.com/plain-http.html");
  RefusedPage(nullptr);
  IdentityAndDownloadCases();
  Elevation();
  ProgressCases();
  if (argc >= 3) {
    DownloadCases(_wtoi(argv[1]), argv[2]);
    UpdateRun(_wtoi(argv[1]), argv[2]);
  }
  CoUninitialize();
  return Finish("test_container");
}
