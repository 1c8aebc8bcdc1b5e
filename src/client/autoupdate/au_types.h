// Basic types of the auto-update components shared by the portable core and
// the Windows layer: result codes in the COM form, class and interface
// identifiers, the control's dispatch identifiers, events, states and
// reason numbers. Plain C++: nothing here includes a Windows header, so the
// same values serve the Linux tests and the Windows libraries.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace qzau {

// A COM result: 0 and above succeed.
using hresult = std::int32_t;
inline constexpr hresult kSOk = 0;
inline constexpr hresult kSFalse = 1;
inline constexpr hresult kENotImpl = static_cast<hresult>(0x80004001u);
inline constexpr hresult kEPointer = static_cast<hresult>(0x80004003u);
inline constexpr hresult kEFail = static_cast<hresult>(0x80004005u);
inline constexpr hresult kEAccessDenied = static_cast<hresult>(0x80070005u);
inline constexpr hresult kEOutOfMemory = static_cast<hresult>(0x8007000Eu);
inline constexpr hresult kEInvalidArg = static_cast<hresult>(0x80070057u);
// FileRename's failure: the run-time library's -1 handed back as the result.
inline constexpr hresult kRenameFailed = -1;
inline bool Succeeded(hresult hr) { return hr >= 0; }

// A control property's value handed out.
template <class T>
hresult ReadProperty(const T& field, T* out) {
  *out = field;
  return kSOk;
}
// A control property set to v.
template <class T>
hresult WriteProperty(T& field, const T& v) {
  field = v;
  return kSOk;
}

// Registry results (the Win32 error codes the registry functions return).
inline constexpr long kRegOk = 0;
inline constexpr long kRegNotFound = 2;
inline constexpr long kRegAccessDenied = 5;
inline constexpr long kRegBadType = 13;  // ERROR_INVALID_DATA

// Attribute bits of files.
inline constexpr std::uint32_t kAttrReadOnly = 0x1;
inline constexpr std::uint32_t kAttrHidden = 0x2;
inline constexpr std::uint32_t kAttrSystem = 0x4;
inline constexpr std::uint32_t kAttrDirectory = 0x10;
inline constexpr std::uint32_t kAttrArchive = 0x20;
inline constexpr std::uint32_t kAttrNormal = 0x80;
inline constexpr std::uint32_t kAttrInvalid = 0xFFFFFFFFu;

// A class or interface identifier.
struct Guid {
  std::uint32_t d1;
  std::uint16_t d2, d3;
  std::array<std::uint8_t, 8> d4;
  bool operator==(const Guid&) const = default;
};
// Registry form: braces and upper-case hexadecimal.
std::string FormatGuid(const Guid& g);

// The file dispatcher library.
inline constexpr Guid kLibidQZAUUT{0x30EF51E1, 0xB39B, 0x4E9F, {0x9A, 0xA4, 0x5E, 0x55, 0x25, 0x3C, 0x73, 0xFC}};
inline constexpr Guid kClsidFileDispatcher{0xAB33427C, 0x9B36, 0x4EFE, {0xA9, 0x47, 0x6F, 0x3A, 0xA9, 0x7F, 0xB1, 0xBC}};
inline constexpr Guid kIidIFileDispatcher{0xDB8BB53E, 0x8777, 0x473E, {0x92, 0x20, 0x92, 0x6E, 0x15, 0x20, 0x06, 0xC5}};
inline constexpr Guid kAppidQZAUUT{0xB228FE35, 0xA279, 0x4526, {0xA8, 0x10, 0xB2, 0xB8, 0xF0, 0x36, 0xF8, 0x4D}};
// The control library.
inline constexpr Guid kLibidQZAU{0x4F431518, 0x0A49, 0x4653, {0x99, 0xF5, 0x90, 0xBD, 0xD9, 0x82, 0x51, 0xFF}};
inline constexpr Guid kClsidQZAUCtrl{0x427BD09A, 0xB354, 0x4AF3, {0x89, 0xCC, 0x7E, 0xB3, 0xB3, 0x15, 0x55, 0x4B}};
inline constexpr Guid kClsidQZBDCtrl{0xCCD82E0F, 0x7947, 0x42C6, {0x91, 0x97, 0xB2, 0xFD, 0xEE, 0x67, 0x98, 0x27}};
inline constexpr Guid kIidIQZAUCtrl{0xEF6E4A57, 0xBBAA, 0x4FBA, {0x8A, 0x6D, 0x69, 0x33, 0xB1, 0x7B, 0xC3, 0x2B}};
inline constexpr Guid kDiidIQZAUCtrlEvents{0x35802CF8, 0x899C, 0x446F, {0x98, 0x92, 0xD3, 0x36, 0xA5, 0x27, 0x2D, 0xA6}};
inline constexpr Guid kAppidQZAU{0x15F8B00F, 0x0B18, 0x428A, {0x85, 0x8F, 0x83, 0x0C, 0xED, 0x6A, 0x1C, 0x93}};

// DISPIDs of IFileDispatcher.
enum FileDispatcherDispid : std::int32_t {
  kDispRenameOldVersion = 1,
  kDispRemoveFile = 2,
  kDispFileOpen = 3,
  kDispFileClose = 4,
  kDispFileWrite = 5,
  kDispGetFileAttributes = 6,
  kDispSetFileAttributes = 7,
  kDispRegisterComDll = 8,
  kDispFileRename = 9,
};

// Events of _IQZAUCtrlEvents.
enum EventDispid : std::int32_t {
  kEvCurrentStateChange = 1,
  kEvComplete = 2,
  kEvLoaded = 3,
  kEvOnErrorRaised = 4,
  kEvCompleteUpdateClientModules = 5,
};

// Values of CurrentState.
enum CurrentStateValue : std::int32_t {
  kStateNothingRun = 0,
  kStateReceiving = 3,
  kStateInstalling = 4,
  kStateRunCompleted = 5,
  kStateCheckFinished = 6,
  kStatePendingFailed = 7,
};

// Reason numbers of OnErrorRaised.
enum ReasonNumber : std::int32_t {
  kReasonSidFailure = 100,
  kReasonRegistrationFailed = 101,
  kReasonVersionListBad = 105,
  kReasonVersionListLocation = 107,
  kReasonVersionListCompare = 110,
  kReasonVersionListFolder = 120,
  kReasonHttpStatus = 133,
  kReasonTokenSize = 141,
  kReasonTokenUser = 142,
  kReasonTokenFunctions = 143,
};

// EnumLanguage of the type library.
enum EnumLanguage : std::int32_t {
  qzLangUnknown = 0,
  qzLangKorean = 1,
  qzLangJapanese = 2,
  qzLangEnglish = 3,
  qzLangChinese = 4,
};

// The class context of an elevated creation (CLSCTX_LOCAL_SERVER).
inline constexpr std::uint32_t kClsctxLocalServer = 0x4;

}  // namespace qzau
