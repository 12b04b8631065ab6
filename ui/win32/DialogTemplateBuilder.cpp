#include "ui/win32/DialogTemplateBuilder.h"

#include <commctrl.h>

#include <cstring>

namespace quellmark::ui::win32 {
namespace {

// Appends values in memory order with no padding of its own; the gaps the format wants come only
// from AlignDword.
class Writer {
 public:
  void Word(WORD v) { Put(&v, sizeof v); }
  void Dword(DWORD v) { Put(&v, sizeof v); }
  void Short(short v) { Put(&v, sizeof v); }
  void Byte(BYTE v) { Put(&v, sizeof v); }
  // Includes the terminator, so an empty text still takes one zero word.
  void Text(const std::wstring& text) {
    Put(text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  }
  // Pads to the next multiple of four: 26 bytes become 28, and 28 stay 28.
  void AlignDword() {
    while (bytes_.size() % 4 != 0) bytes_.push_back(0);
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  void Put(const void* data, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + n);
  }
  std::vector<std::uint8_t> bytes_;
};

// The numbers the template format gives to predefined classes, written behind 0xFFFF in place of a
// name.
constexpr WORD kButton = 0x0080;
constexpr WORD kEdit = 0x0081;
constexpr WORD kStatic = 0x0082;
constexpr WORD kComboBox = 0x0085;

}  // namespace

std::wstring Widen(const std::string& utf8) {
  if (utf8.empty()) return {};
  // The first call only measures. The size is passed explicitly, so the count has no terminator; a
  // size of 0 would be an error, hence the early return.
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), n);
  return wide;
}

std::string Narrow(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), utf8.data(), n, nullptr, nullptr);
  return utf8;
}

ControlClass ClassOf(const ControlSpec& c) {
  const DWORD base = WS_CHILD | (c.visible ? WS_VISIBLE : 0);
  switch (c.kind) {
    case ControlKind::kPushButton:
      return {kButton, nullptr, base | BS_PUSHBUTTON | WS_TABSTOP};
    case ControlKind::kDefPushButton:
      return {kButton, nullptr, base | BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP};
    case ControlKind::kComboSorted:
      return {kComboBox, nullptr, base | CBS_DROPDOWN | CBS_SORT | WS_VSCROLL | WS_TABSTOP};
    case ControlKind::kCombo:
      return {kComboBox, nullptr, base | CBS_DROPDOWN | WS_VSCROLL | WS_TABSTOP};
    case ControlKind::kLabel:
      return {kStatic, nullptr, base | SS_LEFT | SS_NOPREFIX | WS_GROUP};
    case ControlKind::kEdit:
      return {kEdit, nullptr, base | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP};
    case ControlKind::kMultiLineEdit:
      return {kEdit, nullptr, base | ES_MULTILINE | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP};
    case ControlKind::kWrappedEdit:
      return {kEdit, nullptr, base | ES_MULTILINE | ES_READONLY | WS_BORDER | WS_TABSTOP};
    case ControlKind::kProgress:
      return {0, PROGRESS_CLASSW, base | WS_BORDER};
    case ControlKind::kCheckBox:
      return {kButton, nullptr, base | BS_AUTOCHECKBOX | WS_TABSTOP};
    case ControlKind::kIcon:
      return {kStatic, nullptr, base | SS_ICON};
    case ControlKind::kTile:
      return {kStatic, nullptr, base | SS_OWNERDRAW | SS_NOTIFY};
  }
  return {kStatic, nullptr, base};
}

DialogTemplateBuffer::DialogTemplateBuffer(const DialogFrame& frame,
                                           std::span<const ControlSpec> controls) {
  Writer w;
  w.Word(1);       // version of the extended template
  w.Word(0xFFFF);  // its signature
  w.Dword(0);      // help id
  w.Dword(frame.ex_style);
  w.Dword(frame.style);
  // Must equal the number of items the loop below writes.
  w.Word(static_cast<WORD>(controls.size()));
  w.Short(0);
  w.Short(0);
  w.Short(static_cast<short>(frame.width));
  w.Short(static_cast<short>(frame.height));
  w.Word(0);  // no menu
  w.Word(0);  // the dialog class
  w.Text(Widen(frame.caption));
  // The font fields belong in the template only when the style has DS_SETFONT; without it they
  // would be read as the start of the controls.
  w.Word(static_cast<WORD>(frame.font_points));
  w.Word(FW_NORMAL);
  w.Byte(FALSE);
  w.Byte(DEFAULT_CHARSET);
  w.Text(Widen(frame.font_name));
  for (const auto& c : controls) {
    const ControlClass cls = ClassOf(c);
    w.AlignDword();
    w.Dword(0);  // help id
    w.Dword(0);  // extended style
    w.Dword(cls.style);
    w.Short(static_cast<short>(c.x));
    w.Short(static_cast<short>(c.y));
    w.Short(static_cast<short>(c.w));
    w.Short(static_cast<short>(c.h));
    w.Dword(static_cast<DWORD>(c.id));  // -1 for a static text without an id
    if (cls.atom != 0) {
      w.Word(0xFFFF);
      w.Word(cls.atom);
    } else {
      w.Text(cls.name);
    }
    if (c.kind == ControlKind::kIcon) {
      // An icon control names its picture by resource number, so the table's text is not used.
      w.Word(0xFFFF);
      w.Word(static_cast<WORD>(kIconResource));
    } else {
      w.Text(Widen(c.text));
    }
    w.Word(0);  // no creation data
  }
  size_ = w.bytes().size();
  // Rounded up to whole DWORDs with zeros behind: 101 bytes take 26 words, while size_ stays 101.
  words_.assign((size_ + 3) / 4, 0);
  std::memcpy(words_.data(), w.bytes().data(), size_);
}

}  // namespace quellmark::ui::win32
