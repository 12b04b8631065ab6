// The windows' controls as the operators know them: ids, kinds, texts and places in dialog units
// (a quarter of the dialog font's average character width across, an eighth of its height down),
// in tab order. Plain data: the Qt window and the Win32 dialog are both drawn from it.
#pragma once

#include <array>
#include <cstddef>

namespace quellmark::ui {

enum class ControlKind {
  kPushButton,
  kDefPushButton,  // the default push button
  kComboSorted,    // editable, items kept sorted
  kCombo,          // editable
  kLabel,          // left-aligned static text, starts a group
  kEdit,           // one line, scrolls sideways
  kMultiLineEdit,  // several lines, scrolls sideways
  kWrappedEdit,    // read-only lines, wrapped where the box ends
  kProgress,
  kCheckBox,
  kIcon,  // the application icon
  kTile,  // a slot's tile: painted by its state, two centred lines, takes clicks
};

struct ControlSpec {
  int id;  // -1: a static text without id
  ControlKind kind;
  const char* text;
  int x, y, w, h;
  bool visible;
};

inline constexpr int kIdExit = 2;
inline constexpr int kIdGo = 1000;
inline constexpr int kIdPort = 1001;
inline constexpr int kIdSpare = 1002;
inline constexpr int kIdProgress = 1003;
inline constexpr int kIdDemo = 1004;
inline constexpr int kIdBaud = 1005;
inline constexpr int kIdProto = 1006;
inline constexpr int kIdStatus = 1009;
inline constexpr int kIdVersion = 1010;
inline constexpr int kIdDelay = 1011;
inline constexpr int kIdSoundSpeed = 1012;
inline constexpr int kIdOnlyConfig = 1013;
inline constexpr int kIdProto16Address = 1014;
inline constexpr int kIdSoundSpeed55 = 1015;
inline constexpr int kIdTankHeight = 1016;
inline constexpr int kIdFilter = 1017;
inline constexpr int kIdDeviceId = 1018;
inline constexpr int kIdDeviceIdLabel = 1020;

inline constexpr const char* kMainCaption = "Quellmark V1.6";
inline constexpr int kMainWidth = 320;
inline constexpr int kMainHeight = 241;
inline constexpr int kFontPoints = 9;
inline constexpr const char* kFontName = "MS Shell Dlg";
// The application icon (resource 128) and the About item's text (string resource 101).
inline constexpr int kIconResource = 128;
inline constexpr int kAboutMenuString = 101;
inline constexpr const char* kApplicationName = "Quellmark";

inline constexpr ControlSpec kMainControls[] = {
    {kIdExit, ControlKind::kPushButton, "Exit", 255, 58, 50, 14, true},
    {kIdGo, ControlKind::kPushButton, "Go", 165, 58, 50, 14, true},
    {kIdPort, ControlKind::kComboSorted, "", 35, 7, 133, 30, true},
    {-1, ControlKind::kLabel, "Port:", 14, 8, 20, 8, true},
    {kIdSpare, ControlKind::kWrappedEdit, "", 7, 39, 151, 18, true},
    {kIdProgress, ControlKind::kProgress, "", 7, 22, 306, 14, true},
    {kIdBaud, ControlKind::kCombo, "", 149, 87, 48, 30, true},
    {-1, ControlKind::kLabel, "baudrate/波特率:", 22, 89, 55, 8, true},
    {-1, ControlKind::kLabel, "config/配置:", 16, 78, 39, 8, true},
    {-1, ControlKind::kLabel, "protocol/协议：", 22, 100, 50, 8, true},
    {kIdProto, ControlKind::kCombo, "", 150, 101, 48, 30, true},
    {kIdStatus, ControlKind::kMultiLineEdit, "", 164, 38, 140, 19, true},
    {-1, ControlKind::kLabel, "Version:", 179, 8, 26, 8, true},
    {kIdVersion, ControlKind::kMultiLineEdit, "", 207, 7, 106, 12, true},
    {-1, ControlKind::kLabel, "output delay/输出延时：", 23, 115, 78, 8, false},
    {kIdDelay, ControlKind::kComboSorted, "", 151, 115, 24, 12, false},
    {-1, ControlKind::kLabel, "sound speed/声音在液体中的速度(5 Celsius)：", 23, 131, 144, 8, true},
    {kIdSoundSpeed, ControlKind::kEdit, "", 175, 130, 40, 14, true},
    {kIdOnlyConfig, ControlKind::kCheckBox, "Only update config/只更新配置", 31, 59, 113, 10, true},
    {-1, ControlKind::kLabel, "协议16的地址/Address of proto 16(Decimal):", 24, 165, 140, 8, true},
    {kIdProto16Address, ControlKind::kEdit, "", 176, 163, 40, 14, true},
    {-1, ControlKind::kLabel, "sound speed/声音在液体中的速度(55 Celsius)：", 23, 148, 148, 8,
     true},
    {kIdSoundSpeed55, ControlKind::kEdit, "", 175, 145, 40, 14, true},
    {-1, ControlKind::kLabel, "油箱高度/tank height(mm):", 23, 182, 87, 8, true},
    {kIdTankHeight, ControlKind::kEdit, "", 174, 182, 40, 14, true},
    {kIdDemo, ControlKind::kPushButton, "update_demo", 233, 86, 50, 14, false},
    {-1, ControlKind::kLabel, "突升突降过滤/filter(60-600):", 23, 198, 89, 8, true},
    {kIdFilter, ControlKind::kEdit, "", 174, 197, 40, 14, true},
    {kIdDeviceIdLabel, ControlKind::kLabel, "DeviceID(0-65536):", 23, 217, 63, 8, true},
    {kIdDeviceId, ControlKind::kEdit, "", 175, 213, 40, 14, true},
};

// The configuration fields of the form: their controls and the settings keys they edit.
struct FormControl {
  int id;
  const char* key;
};
inline constexpr FormControl kFormControls[] = {
    {kIdBaud, "baudrate"},
    {kIdProto, "proto"},
    {kIdSoundSpeed, "sound_wave_speed"},
    {kIdSoundSpeed55, "sound_wave_speed_55"},
    {kIdProto16Address, "addressOfProto16"},
    {kIdTankHeight, "tank_height"},
    {kIdFilter, "filter"},
    {kIdDeviceId, "DeviceId"},
};

// The About box.
inline constexpr int kAboutCommand = 16;
inline constexpr const char* kAboutMenuText = "关于 Quellmark(&A)...";
inline constexpr const char* kAboutCaption = "关于 Quellmark";
inline constexpr const char* kAboutText = "Quellmark，1.0 版";
inline constexpr const char* kAboutOk = "确定";
inline constexpr int kAboutWidth = 170;
inline constexpr int kAboutHeight = 62;
inline constexpr int kIdAboutOk = 1;

inline constexpr ControlSpec kAboutControls[] = {
    {-1, ControlKind::kIcon, "", 14, 14, 21, 20, true},
    {-1, ControlKind::kLabel, kAboutText, 42, 14, 114, 8, true},
    {kIdAboutOk, ControlKind::kDefPushButton, kAboutOk, 113, 41, 50, 14, true},
};

// The operator's prompt: who works at the bench, typed or scanned from a badge (a scanner types
// the name and presses Enter: OK). Opened at start on a work order, before a job when no one is
// named, and from either window's menu.
inline constexpr int kOperatorCommand = 64;
inline constexpr const char* kOperatorMenuText = "&Operator (name or badge)...";
inline constexpr const char* kOperatorCaption = "Quellmark operator";
inline constexpr int kOperatorWidth = 186;
inline constexpr int kOperatorHeight = 62;
inline constexpr int kIdOperatorName = 1200;
inline constexpr int kIdOperatorOk = 1;      // IDOK
inline constexpr int kIdOperatorCancel = 2;  // IDCANCEL

inline constexpr ControlSpec kOperatorControls[] = {
    {-1, ControlKind::kLabel, "Operator: type your name or scan your badge", 7, 7, 172, 8, true},
    {kIdOperatorName, ControlKind::kEdit, "", 7, 19, 172, 14, true},
    {kIdOperatorOk, ControlKind::kDefPushButton, "OK", 75, 41, 50, 14, true},
    {kIdOperatorCancel, ControlKind::kPushButton, "Cancel", 129, 41, 50, 14, true},
};

// The bench window: the main window's form once, for every slot, and eight slots of a port, an
// on/off switch, a tile, the identifier the board got, its seconds and its hands-free switch
// (with one for every slot at the top). The form's controls keep
// the main window's ids.
inline constexpr const char* kBenchCaption = "Quellmark bench";
inline constexpr int kBenchWidth = 452;
inline constexpr int kBenchHeight = 316;
inline constexpr int kBenchCommand = 32;  // the main window's menu item that opens it
inline constexpr const char* kBenchMenuText = "&Bench window (several boards)";
inline constexpr int kIdSlotPort = 1100;     // + the slot's index (0..7)
inline constexpr int kIdSlotSwitch = 1110;   // +
inline constexpr int kIdSlotTile = 1120;     // +
inline constexpr int kIdSlotId = 1130;       // +
inline constexpr int kIdSlotSeconds = 1140;  // +
inline constexpr int kIdSlotHandsFree = 1160;  // +
inline constexpr int kIdBenchRound = 1150;
inline constexpr int kIdBenchToday = 1151;
inline constexpr int kIdHandsFreeAll = 1152;
inline constexpr int kBenchSlotCount = 8;
inline constexpr int kSlotColumns = 4;
inline constexpr int kSlotTop = 100;
inline constexpr int kSlotWidth = 106;
inline constexpr int kSlotPitchX = 110;
inline constexpr int kSlotPitchY = 96;

// The slot of a control id of the slots' ranges; -1 for another control.
constexpr int SlotOf(int id, int base) {
  return id >= base && id < base + kBenchSlotCount ? id - base : -1;
}

inline constexpr ControlSpec kBenchFixedControls[] = {
    {kIdGo, ControlKind::kDefPushButton, "Go", 7, 7, 50, 14, true},
    {kIdExit, ControlKind::kPushButton, "Exit", 62, 7, 50, 14, true},
    {kIdOnlyConfig, ControlKind::kCheckBox, "Only update config/只更新配置", 120, 9, 113, 10, true},
    {kIdHandsFreeAll, ControlKind::kCheckBox, "Hands-free", 238, 9, 56, 10, true},
    {-1, ControlKind::kLabel, "Version:", 300, 9, 26, 8, true},
    {kIdVersion, ControlKind::kMultiLineEdit, "", 328, 7, 117, 12, true},
    {kIdSpare, ControlKind::kMultiLineEdit, "", 7, 24, 438, 12, true},
    {-1, ControlKind::kLabel, "baudrate/波特率:", 7, 42, 148, 8, true},
    {kIdBaud, ControlKind::kCombo, "", 158, 40, 50, 30, true},
    {-1, ControlKind::kLabel, "protocol/协议：", 7, 56, 148, 8, true},
    {kIdProto, ControlKind::kCombo, "", 158, 54, 50, 30, true},
    {-1, ControlKind::kLabel, "sound speed/声音在液体中的速度(5 Celsius)：", 7, 70, 148, 8, true},
    {kIdSoundSpeed, ControlKind::kEdit, "", 158, 68, 50, 12, true},
    {-1, ControlKind::kLabel, "sound speed/声音在液体中的速度(55 Celsius)：", 7, 84, 148, 8,
     true},
    {kIdSoundSpeed55, ControlKind::kEdit, "", 158, 82, 50, 12, true},
    {-1, ControlKind::kLabel, "协议16的地址/Address of proto 16(Decimal):", 222, 42, 148, 8, true},
    {kIdProto16Address, ControlKind::kEdit, "", 373, 40, 50, 12, true},
    {-1, ControlKind::kLabel, "油箱高度/tank height(mm):", 222, 56, 148, 8, true},
    {kIdTankHeight, ControlKind::kEdit, "", 373, 54, 50, 12, true},
    {-1, ControlKind::kLabel, "突升突降过滤/filter(60-600):", 222, 70, 148, 8, true},
    {kIdFilter, ControlKind::kEdit, "", 373, 68, 50, 12, true},
    {kIdDeviceIdLabel, ControlKind::kLabel, "DeviceID(0-65536):", 222, 84, 148, 8, true},
    {kIdDeviceId, ControlKind::kEdit, "", 373, 82, 50, 12, true},
    {kIdBenchRound, ControlKind::kLabel, "", 7, 292, 438, 8, true},
    {kIdBenchToday, ControlKind::kLabel, "", 7, 303, 438, 8, true},
};

inline constexpr const char* kSlotNumbers[kBenchSlotCount] = {"1", "2", "3", "4",
                                                              "5", "6", "7", "8"};

constexpr auto MakeBenchControls() {
  constexpr std::size_t fixed = std::size(kBenchFixedControls);
  std::array<ControlSpec, fixed + 6 * kBenchSlotCount> all{};
  std::size_t n = 0;
  for (const auto& c : kBenchFixedControls) all[n++] = c;
  for (int i = 0; i < kBenchSlotCount; ++i) {
    const int x = 7 + (i % kSlotColumns) * kSlotPitchX;
    const int y = kSlotTop + (i / kSlotColumns) * kSlotPitchY;
    all[n++] = {kIdSlotSwitch + i, ControlKind::kCheckBox, kSlotNumbers[i], x, y + 1, 20, 10, true};
    all[n++] = {kIdSlotPort + i, ControlKind::kCombo, "", x + 22, y, kSlotWidth - 22, 80, true};
    all[n++] = {kIdSlotTile + i, ControlKind::kTile, "", x, y + 15, kSlotWidth, 52, true};
    all[n++] = {kIdSlotId + i, ControlKind::kLabel, "", x, y + 69, 66, 8, true};
    all[n++] = {kIdSlotSeconds + i, ControlKind::kLabel, "", x + 68, y + 69, 38, 8, true};
    all[n++] = {kIdSlotHandsFree + i, ControlKind::kCheckBox, "hands-free", x, y + 80, 60, 10, true};
  }
  return all;
}
inline constexpr auto kBenchControls = MakeBenchControls();

// The tiles' colours (0x00BBGGRR): idle or off, running, green, red.
inline constexpr unsigned kTileOff = 0x00E0E0E0;
inline constexpr unsigned kTileIdle = 0x00F4F4F4;
inline constexpr unsigned kTileRunning = 0x00FFE8C8;
inline constexpr unsigned kTileGreen = 0x0050B040;
inline constexpr unsigned kTileRed = 0x003030D0;
inline constexpr unsigned kTileUntouched = 0x00B8B8B8;  // grey, darker than a slot that is off

}  // namespace quellmark::ui
