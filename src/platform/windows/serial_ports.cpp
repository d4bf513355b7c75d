/*
 * Describes a COM port for the user by its number. The present devices of the ports class are
 * searched for one whose registry entry carries the port's name, and its friendly name is the
 * answer. Without one, the system's device names tell whether the port exists at all.
 */
#include "platform/serial_ports.h"

#include <windows.h>
// windows.h first: the set-up API headers need its types.
#include <devguid.h>
#include <setupapi.h>

#include "platform/windows/wide.h"

namespace {

std::wstring RegistryText(HKEY key, const wchar_t* name) {
  wchar_t buf[256]{};
  // One character less than the buffer holds: registry text may be stored without its closing
  // zero, and the zeroed last place then ends it.
  DWORD size = sizeof buf - sizeof(wchar_t);
  DWORD type = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) !=
          ERROR_SUCCESS ||
      type != REG_SZ)
    return L"";
  return buf;
}

std::wstring PortNameOf(HDEVINFO devices, SP_DEVINFO_DATA& device) {
  const HKEY key = SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
  // This call reports failure with INVALID_HANDLE_VALUE, not with null.
  if (key == INVALID_HANDLE_VALUE) return L"";
  std::wstring name = RegistryText(key, L"PortName");
  RegCloseKey(key);
  return name;
}

// The name the device manager shows for the port, "" when it has none.
std::string FriendlyName(const std::wstring& port) {
  const HDEVINFO devices =
      SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
  if (devices == INVALID_HANDLE_VALUE) return "";
  std::string friendly;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  // Ends at the first name found or when the enumeration runs out of devices.
  for (DWORD i = 0; friendly.empty() && SetupDiEnumDeviceInfo(devices, i, &device); ++i) {
    wchar_t buf[256]{};
    if (_wcsicmp(PortNameOf(devices, device).c_str(), port.c_str()) == 0 &&
        SetupDiGetDeviceRegistryPropertyW(devices, &device, SPDRP_FRIENDLYNAME, nullptr,
                                          reinterpret_cast<BYTE*>(buf),
                                          sizeof buf - sizeof(wchar_t), nullptr))
      friendly = Utf8(buf);
  }
  SetupDiDestroyDeviceInfoList(devices);
  return friendly;
}

}  // namespace

void UsePortsFolder(const std::string&) {}

bool PortIsStandIn(int) {
  return false;
}

// For 3 the answer is the friendly name, else "COM3", or "COM3, no device" when the system cannot
// resolve the name.
std::string PortDescription(int n) {
  const std::string name = "COM" + std::to_string(n);
  if (std::string friendly = FriendlyName(Wide(name)); !friendly.empty()) return friendly;
  wchar_t target[512];
  if (QueryDosDeviceW(Wide(name).c_str(), target, 512) == 0) return name + ", no device";
  return name;
}
