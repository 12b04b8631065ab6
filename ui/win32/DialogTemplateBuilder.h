// Dialog templates built in memory from the layout table, in the extended template format the
// dialog manager takes (DialogBoxIndirectParamW): no second copy of the layout in a resource file.
#pragma once

#include <windows.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ui/core/DialogTemplate.h"

namespace quellmark::ui::win32 {

struct DialogFrame {
  const char* caption;
  int width;   // dialog units
  int height;  // dialog units
  DWORD style;
  DWORD ex_style;
  int font_points;
  const char* font_name;
};

// The window class and styles of a control of the table, as the dialog manager creates it.
struct ControlClass {
  WORD atom;               // predefined class (0x0080 button ...), or 0 for `name`
  const wchar_t* name;     // a registered class name when `atom` is 0
  DWORD style;
};
ControlClass ClassOf(const ControlSpec& control);

// The template, DWORD-aligned as the dialog manager requires.
class DialogTemplateBuffer {
 public:
  DialogTemplateBuffer(const DialogFrame& frame, std::span<const ControlSpec> controls);
  const DLGTEMPLATE* get() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }
  std::size_t size_bytes() const { return size_; }

 private:
  std::vector<std::uint32_t> words_;
  std::size_t size_ = 0;
};

// UTF-8 and the wide text of the window functions.
std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& wide);

}  // namespace quellmark::ui::win32
