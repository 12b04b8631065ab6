// Serial ports on Windows: the serial communications API, synchronous I/O, the driver's own
// time-outs.
#include <windows.h>

#include <cstring>
#include <string>

#include "serial/CommSettings.h"
#include "serial/SerialPort.h"
#include "serial/win32/Win32Comm.h"

namespace quellmark {
namespace {

std::wstring Widen(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), n);
  return wide;
}

class Win32SerialPort final : public SerialPort {
 public:
  explicit Win32SerialPort(HANDLE handle) : handle_(handle) {}
  ~Win32SerialPort() override {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }

  HANDLE handle() const { return handle_; }
  void Invalidate() { handle_ = INVALID_HANDLE_VALUE; }

  void Purge() override {
    PurgeComm(handle_, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
  }

  bool Write(const std::uint8_t* bytes, std::size_t n) override {
    if (handle_ == INVALID_HANDLE_VALUE || lost_) return false;
    if (!ClearError()) return false;
    DWORD written = 0;
    if (!WriteFile(handle_, bytes, static_cast<DWORD>(n), &written, nullptr)) {
      NoteFailure();
      return false;
    }
    return written == n;
  }

  bool ReadByte(std::uint8_t& out) override {
    if (handle_ == INVALID_HANDLE_VALUE || lost_) return false;
    if (!ClearError()) return false;
    std::uint8_t byte = 0;
    DWORD read = 0;
    if (!ReadFile(handle_, &byte, 1, &read, nullptr)) {
      NoteFailure();
      return false;
    }
    if (read < 1) return false;
    out = byte;
    return true;
  }

  bool ReadByteWithin(std::uint8_t& out, std::uint32_t timeout_ms) override {
    if (handle_ == INVALID_HANDLE_VALUE || lost_) return false;
    if (timeout_ms >= ReadByteTimeoutMs()) return ReadByte(out);
    // A shorter wait for this one read, then the port's own time-outs again.
    COMMTIMEOUTS timeouts{};
    GetCommTimeouts(handle_, &timeouts);
    COMMTIMEOUTS quick = timeouts;
    quick.ReadIntervalTimeout = 0;
    quick.ReadTotalTimeoutMultiplier = 0;
    quick.ReadTotalTimeoutConstant = timeout_ms;
    SetCommTimeouts(handle_, &quick);
    const bool read = ReadByte(out);
    SetCommTimeouts(handle_, &timeouts);
    return read;
  }

  void ApplyLineSettings() {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    GetCommState(handle_, &dcb);  // results of the state calls are not examined
    quellmark::ApplyLineSettings(dcb, baud_rate, byte_size, parity, stop_bits);
    SetCommState(handle_, &dcb);
  }

  void ApplyTimeouts() {
    COMMTIMEOUTS timeouts{};
    GetCommTimeouts(handle_, &timeouts);
    timeouts.ReadIntervalTimeout = kReadIntervalTimeoutMs;
    timeouts.ReadTotalTimeoutMultiplier = kReadTotalMultiplierMs;
    timeouts.ReadTotalTimeoutConstant = kReadTotalConstantMs;
    timeouts.WriteTotalTimeoutMultiplier = kWriteTotalMultiplierMs;
    timeouts.WriteTotalTimeoutConstant = kWriteTotalConstantMs;
    SetCommTimeouts(handle_, &timeouts);
  }

 private:
  // Clears a pending line error, which with abort-on-error would fail every later read and write.
  // Fails only when the device is no longer there.
  bool ClearError() {
    DWORD errors = 0;
    COMSTAT status{};
    if (ClearCommError(handle_, &errors, &status)) return true;
    NoteFailure();
    return !lost_;
  }

  // A call failed: a line error aborts only that call; any other failure means the device has gone
  // away (a USB adapter pulled out), and every later call fails at once.
  void NoteFailure() {
    if (GetLastError() != ERROR_OPERATION_ABORTED) lost_ = true;
  }

  HANDLE handle_;
};

}  // namespace

void ApplyLineSettings(DCB& dcb, std::uint32_t baud_rate, std::uint8_t byte_size,
                       std::uint8_t parity, std::uint8_t stop_bits) {
  dcb.BaudRate = baud_rate;
  dcb.ByteSize = byte_size;
  dcb.Parity = parity;
  dcb.StopBits = stop_bits;
  // Only the flags of CommFlagWord change; XON/XOFF and the rest stay as the driver had them.
  SetDcbFlagWord(dcb, CommFlagWord(DcbFlagWord(dcb), parity));
}

std::uint32_t DcbFlagWord(const DCB& dcb) {
  std::uint32_t flags = 0;
  std::memcpy(&flags, reinterpret_cast<const char*>(&dcb.BaudRate) + sizeof dcb.BaudRate,
              sizeof flags);
  return flags;
}

void SetDcbFlagWord(DCB& dcb, std::uint32_t flags) {
  std::memcpy(reinterpret_cast<char*>(&dcb.BaudRate) + sizeof dcb.BaudRate, &flags, sizeof flags);
}

std::unique_ptr<SerialPort> SerialPort::Open(const std::string& device_path,
                                             std::uint32_t baud_rate) {
  const HANDLE handle = CreateFileW(Widen(device_path).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  auto port = std::make_unique<Win32SerialPort>(handle);
  port->baud_rate = baud_rate;
  port->byte_size = 8;
  port->parity = NOPARITY;
  port->stop_bits = ONESTOPBIT;
  if (!SetupComm(handle, static_cast<DWORD>(kQueueBytes), static_cast<DWORD>(kQueueBytes))) {
    return nullptr;  // the handle is closed with the record
  }
  if (!PurgeComm(handle, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR)) {
    return nullptr;
  }
  port->ApplyLineSettings();
  port->ApplyTimeouts();
  return port;
}

std::string DevicePathForPort(std::string_view port_name) {
  return "\\\\.\\" + std::string(port_name);
}

std::string PortUnusable(std::string_view port_name) {
  if (port_name.empty()) return "no port chosen";
  // Asked once, after an open failed: a port that is not there, or that another program holds,
  // is not searched for at every rate. Anything else is tried again at the next rate, as ever.
  const HANDLE handle =
      CreateFileW(Widen(DevicePathForPort(port_name)).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
    return {};
  }
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_NAME:
      return "absent";
    case ERROR_SHARING_VIOLATION:
      return "busy: another program has it open";
    case ERROR_ACCESS_DENIED:
      // Windows refuses a serial port that another program holds with this error too.
      return "access refused: another program may have it open";
    default:
      return {};
  }
}

std::string CannotOpenText(std::string_view port_name, const std::string& why) {
  return "cannot open " + std::string(port_name) + " (" + why + ")";
}

}  // namespace quellmark
