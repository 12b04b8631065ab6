// The windows' controls as the operators know them: ids, kinds, texts and places in dialog units
// (a quarter of the dialog font's average character width across, an eighth of its height down),
// in tab order. Plain data: the Qt window and the Win32 dialog are both drawn from it.
#pragma once

namespace quellmark::ui {

enum class ControlKind {
  kPushButton,
  kDefPushButton,  // the default push button
  kComboSorted,    // editable, items kept sorted
  kCombo,          // editable
  kLabel,          // left-aligned static text, starts a group
  kEdit,           // one line, scrolls sideways
  kMultiLineEdit,  // several lines, scrolls sideways
  kProgress,
  kCheckBox,
  kIcon,  // the application icon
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
    {kIdSpare, ControlKind::kMultiLineEdit, "", 7, 39, 151, 18, true},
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

}  // namespace quellmark::ui
