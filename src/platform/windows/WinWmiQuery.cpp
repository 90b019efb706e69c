/*
 * Runs one WQL query and returns its objects as rows of property names and values. Run sets up COM
 * for the thread, connects to the namespace, executes the query and pulls the objects one by one
 * through ReadRow, which converts properties with ToValue. Scope types release interfaces, strings
 * and COM itself, also when Fail throws. No connection is kept between calls.
 */
#include "platform/windows/WinWmiQuery.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <wbemidl.h>

#include <cstdio>

#include "support/Utf.h"

namespace rle::windows {

namespace {

// Releases a COM interface at the end of its scope.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() {
    if (p_) p_->Release();
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  // For calls that store a new interface. The pointer must still be null, as one already held
  // would be overwritten without a Release.
  T** Out() { return &p_; }
  T* operator->() const { return p_; }
  T* Get() const { return p_; }

 private:
  T* p_ = nullptr;
};

// Automation strings carry their length in front of the text, so a plain wide string cannot stand
// in for one.
class Bstr {
 public:
  explicit Bstr(const std::u16string& text) : b_(SysAllocString(reinterpret_cast<const wchar_t*>(text.c_str()))) {}
  ~Bstr() { SysFreeString(b_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR Get() const { return b_; }

 private:
  BSTR b_;
};

// CoUninitialize only for an initialisation this scope made.
class ComScope {
 public:
  ComScope() {
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // S_FALSE, for a thread already initialised, succeeds too and needs its own CoUninitialize.
    initialised_ = SUCCEEDED(hr);  // RPC_E_CHANGED_MODE: the thread keeps its own apartment
  }
  ~ComScope() {
    if (initialised_) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  bool initialised_ = false;
};

// The code appears as hex in the text and as a signed number beside it: 0x80070005 is also
// -2147024891.
[[noreturn]] void Fail(const char* step, const std::u16string& subject, HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  throw WmiError(std::string("WMI ") + step + " " + Utf16ToUtf8(subject) + " failed (" + code + ")",
                 static_cast<std::int32_t>(hr));
}

std::u16string FromWide(const wchar_t* text, std::size_t length) {
  return std::u16string(reinterpret_cast<const char16_t*>(text), length);
}

WmiValue ToValue(const VARIANT& v) {
  switch (V_VT(&v)) {
    // WMI delivers 64-bit integers as strings, so they arrive here as text. A null BSTR stands for
    // an empty string.
    case VT_BSTR: return V_BSTR(&v) ? FromWide(V_BSTR(&v), SysStringLen(V_BSTR(&v))) : std::u16string();
    case VT_I1: return std::int64_t{V_I1(&v)};
    case VT_UI1: return std::int64_t{V_UI1(&v)};
    case VT_I2: return std::int64_t{V_I2(&v)};
    case VT_UI2: return std::int64_t{V_UI2(&v)};
    case VT_I4: return std::int64_t{V_I4(&v)};
    case VT_UI4: return std::int64_t{V_UI4(&v)};
    case VT_INT: return std::int64_t{V_INT(&v)};
    case VT_UINT: return std::int64_t{V_UINT(&v)};
    case VT_I8: return static_cast<std::int64_t>(V_I8(&v));
    case VT_UI8: return static_cast<std::int64_t>(V_UI8(&v));
    // VARIANT_TRUE is -1, so the value is compared to give 1.
    case VT_BOOL: return std::int64_t{V_BOOL(&v) != VARIANT_FALSE ? 1 : 0};
    default: return std::monostate{};  // null, empty, arrays and objects
  }
}

WmiRow ReadRow(IWbemClassObject* object) {
  WmiRow row;
  // An object that cannot be enumerated gives an empty row, not an error.
  if (FAILED(object->BeginEnumeration(WBEM_FLAG_NONSYSTEM_ONLY))) return row;
  for (;;) {
    BSTR name = nullptr;
    VARIANT value;
    VariantInit(&value);
    // The end is reported by a success code, WBEM_S_NO_MORE_DATA, which a FAILED test would miss.
    if (object->Next(0, &name, &value, nullptr, nullptr) != WBEM_S_NO_ERROR) break;
    if (name) row[FromWide(name, SysStringLen(name))] = ToValue(value);
    SysFreeString(name);
    VariantClear(&value);
  }
  object->EndEnumeration();
  return row;
}

}  // namespace

std::vector<WmiRow> WinWmiQuery::Run(WmiNamespace ns, const std::u16string& wql) {
  const std::u16string path = WmiNamespacePath(ns);
  // Declared before the interface pointers: destruction runs in reverse, so they are released
  // before CoUninitialize.
  ComScope com;
  ComPtr<IWbemLocator> locator;
  HRESULT hr = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                reinterpret_cast<void**>(locator.Out()));
  if (FAILED(hr)) Fail("locator for", path, hr);

  ComPtr<IWbemServices> services;
  Bstr nsPath(u"\\\\.\\" + path);
  hr = locator->ConnectServer(nsPath.Get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr, services.Out());
  if (FAILED(hr)) Fail("connection to", path, hr);
  // Impersonation for the calls on this proxy; a failure here still leaves a usable local connection.
  CoSetProxyBlanket(services.Get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                    RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);

  ComPtr<IEnumWbemClassObject> items;
  Bstr language(u"WQL");
  Bstr query(wql);
  // Returning immediately means an error in the query may first show in Next below, hence the
  // second check there.
  hr = services->ExecQuery(language.Get(), query.Get(), WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr,
                           items.Out());
  if (FAILED(hr)) Fail("query", wql, hr);

  std::vector<WmiRow> rows;
  for (;;) {
    // A fresh pointer each turn, so the previous object is released before the next is fetched.
    ComPtr<IWbemClassObject> object;
    ULONG returned = 0;
    hr = items->Next(static_cast<long>(WBEM_INFINITE), 1, object.Out(), &returned);
    if (FAILED(hr)) Fail("query", wql, hr);
    if (returned == 0) break;
    if (object.Get() == nullptr) continue;  // a null item is skipped
    rows.push_back(ReadRow(object.Get()));
  }
  return rows;
}

}  // namespace rle::windows
