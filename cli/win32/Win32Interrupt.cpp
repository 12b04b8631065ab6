#include <conio.h>
#include <io.h>
#include <windows.h>

#include <shellapi.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <cstring>
#include <streambuf>

#include "cli/Interrupt.h"

namespace quellmark {
namespace {

std::atomic<bool> interrupted{false};

BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
    interrupted = true;
    return TRUE;
  }
  return FALSE;
}

// A console's stream: the UTF-8 written to it, shown through WriteConsoleW. A character whose
// bytes are split between two writes waits for the rest.
class ConsoleBuffer : public std::streambuf {
 public:
  explicit ConsoleBuffer(HANDLE console) : console_(console) { setp(bytes_, bytes_ + sizeof bytes_); }
  ~ConsoleBuffer() override { Flush(); }

 protected:
  int_type overflow(int_type c) override {
    if (!Flush()) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    if (pptr() == epptr()) return traits_type::eof();  // a split character fills it: never
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
  }
  int sync() override { return Flush() ? 0 : -1; }

 private:
  // Writes out the whole characters held; the bytes of a character not yet whole stay.
  bool Flush() {
    const int held = static_cast<int>(pptr() - pbase());
    int whole = held;
    // Back over the continuation bytes at the end to the start of the last character; it is whole
    // when the lead byte says it has that many bytes.
    int start = held;
    while (start > 0 && held - start < 4 && (static_cast<unsigned char>(bytes_[start - 1]) & 0xC0) == 0x80) {
      --start;
    }
    if (start > 0) {
      const unsigned char lead = static_cast<unsigned char>(bytes_[start - 1]);
      const int length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3
                         : (lead & 0xF8) == 0xF0 ? 4 : 1;
      if (held - (start - 1) < length) whole = start - 1;
    }
    bool written = true;
    if (whole > 0) {
      const int wide_length = MultiByteToWideChar(CP_UTF8, 0, bytes_, whole, nullptr, 0);
      std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
      MultiByteToWideChar(CP_UTF8, 0, bytes_, whole, wide.data(), wide_length);
      for (std::size_t done = 0; written && done < wide.size();) {
        DWORD count = 0;
        written = WriteConsoleW(console_, wide.data() + done, static_cast<DWORD>(wide.size() - done),
                                &count, nullptr) != 0 && count > 0;
        done += count;
      }
    }
    std::memmove(bytes_, bytes_ + whole, static_cast<std::size_t>(held - whole));
    setp(bytes_, bytes_ + sizeof bytes_);
    pbump(held - whole);
    return written;
  }

  HANDLE console_;
  char bytes_[4096];
};

// The stream `stream` writes to `handle`: through a console buffer when it is a console.
void OnConsole(std::ostream& stream, DWORD which) {
  const HANDLE handle = GetStdHandle(which);
  DWORD mode = 0;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) return;
  static ConsoleBuffer* buffers[2] = {};
  ConsoleBuffer*& buffer = buffers[which == STD_OUTPUT_HANDLE ? 0 : 1];
  if (buffer == nullptr) buffer = new ConsoleBuffer(handle);  // lives as long as the program
  stream.flush();
  stream.rdbuf(buffer);
}

std::string Utf8Of(const wchar_t* wide) {
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string text(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), length, nullptr, nullptr);
  text.resize(static_cast<std::size_t>(length - 1));
  return text;
}

}  // namespace

Utf8Arguments::Utf8Arguments(int argc, char** argv) {
  int count = 0;
  if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 0; i < count; ++i) texts_.push_back(Utf8Of(wide[i]));
    LocalFree(wide);
  } else {
    texts_.assign(argv, argv + argc);
  }
  for (auto& text : texts_) pointers_.push_back(text.data());
}

void ShowUtf8OnConsole() {
  OnConsole(std::cout, STD_OUTPUT_HANDLE);
  OnConsole(std::cerr, STD_ERROR_HANDLE);
}

InterruptWatch::InterruptWatch() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

InterruptWatch::~InterruptWatch() { SetConsoleCtrlHandler(OnConsoleControl, FALSE); }

bool InterruptWatch::Wait(int ms) {
  for (int waited = 0; waited < ms && !interrupted; waited += 10) Sleep(10);
  return interrupted.exchange(false);
}

bool StdoutIsTerminal() {
  // A console shows the live lines' colours and in-place redraws only with its terminal
  // processing on; where that cannot be had (an older console), plain lines it is.
  static const bool terminal = [] {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (_isatty(_fileno(stdout)) == 0 || !GetConsoleMode(out, &mode)) return false;
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
  }();
  return terminal;
}

bool ConsoleOfItsOwn() {
  DWORD processes[2] = {};
  return GetConsoleProcessList(processes, 2) == 1;
}

void WaitForAKey() {
  _getch();
}

}  // namespace quellmark
