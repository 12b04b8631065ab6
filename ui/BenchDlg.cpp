#include "ui/BenchDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>

#include "ui/OperatorDlg.h"
#include "ui/QtLayout.h"
#include "ui/QuellmarkDlg.h"
#include "ui/core/DialogCore.h"
#include "ui/core/DialogTemplate.h"

namespace quellmark::ui {
namespace {

// Takes the colour as 0x00BBGGRR, so the lowest byte is red: 0x00FF8000 gives red 0, green 128,
// blue 255.
QColor ColorOf(unsigned bgr) {
  return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
}

QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

}  // namespace

// ---- The tile -------------------------------------------------------------------------------

SlotTile::SlotTile(QWidget* parent) : QWidget(parent) {
  // A click on a tile leaves the focus where it was, so a port box being edited sends no
  // editingFinished; OnStartSlot therefore takes the slots itself.
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::PointingHandCursor);
}

void SlotTile::Show(TileState state, const QString& large, const QString& small) {
  // Refresh calls this for each slot on every timer tick; without the comparison all the tiles
  // would repaint ten times a second.
  if (state == state_ && large == large_ && small == small_) return;
  state_ = state;
  large_ = large;
  small_ = small;
  setToolTip(small);
  update();
}

void SlotTile::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect area = rect();
  painter.fillRect(area, ColorOf(TileColour(state_)));
  painter.setPen(QColor(0x80, 0x80, 0x80));
  // One pixel less on the right and bottom, since a one-pixel outline is drawn just outside those
  // edges of its rectangle and would be cut off.
  painter.drawRect(area.adjusted(0, 0, -1, -1));
  const bool dark = state_ == TileState::kGreen || state_ == TileState::kRed;
  painter.setPen(dark ? Qt::white : Qt::black);
  // The large line takes the upper two thirds, the small one the rest.
  QFont large_font = font();
  large_font.setBold(true);
  const QRect upper(area.left() + 2, area.top(), area.width() - 4, area.height() * 2 / 3);
  // As large as the tile allows: an identifier fills it, a longer text is made to fit.
  int size = std::max(10, area.height() * 2 / 5);
  // Tries sizes downwards until the text fits: a tile 100 pixels high starts at 40 and stops at
  // the first size narrow enough. Size 10 is the floor and is not measured here; a text still too
  // wide there is elided when drawn.
  for (; size > 10; --size) {
    large_font.setPixelSize(size);
    if (QFontMetrics(large_font).horizontalAdvance(large_) <= upper.width()) break;
  }
  // Needed after the loop: when it runs down to 10, the font still has the last size tried, or
  // none if the loop never ran.
  large_font.setPixelSize(size);
  painter.setFont(large_font);
  painter.drawText(upper, Qt::AlignCenter,
                   QFontMetrics(large_font).elidedText(large_, Qt::ElideRight, upper.width()));
  QFont small_font = font();
  painter.setFont(small_font);
  const QRect lower(area.left() + 3, upper.bottom(), area.width() - 6,
                    area.height() - upper.height() - 2);
  painter.drawText(lower, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, small_);
}

void SlotTile::mousePressEvent(QMouseEvent*) {
  emit clicked();
}

// ---- The window -----------------------------------------------------------------------------

CBenchDlg::CBenchDlg(MessageBox message_box, QWidget* parent)
    : QDialog(parent), message_box_(std::move(message_box)) {
  if (!message_box_) {
    message_box_ = [this](const QString& text) {
      QMessageBox::information(this, QApplication::applicationDisplayName(), text);
    };
  }
  beep = [] { QApplication::beep(); };
  question_box = [this](const QString& text) {
    // The window's timer goes on meanwhile: the slots are as they stand.
    return AskWhileRunning(this, text, [this] { return core_->AnyRunning(); });
  };
  operator_prompt = COperatorDlg::Over(this);
  setWindowIcon(QIcon(":/quellmark.png"));
  CreateControls();
  core_ = std::make_unique<BenchCore>();

  for (std::size_t i = 0; i < kBenchSlots; ++i) {
    // The slots as kept, shown without taking them back.
    const SlotView& s = core_->slot(i);
    auto* on = static_cast<QCheckBox*>(Control(kIdSlotSwitch + int(i)));
    const QSignalBlocker quiet(on);
    on->setChecked(s.on);
    static_cast<QComboBox*>(Control(kIdSlotPort + int(i)))->setEditText(Q(BenchCore::PortText(s.port)));
  }
  // No is the default: a copied folder is never taken for the bench by a stray Enter.
  const auto moved_here = [this](const std::string& question) {
    return QMessageBox::question(this, QApplication::applicationDisplayName(), Q(question),
                                 QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
  };
  for (const auto& problem : core_->Open(moved_here)) message_box_(Q(problem));
  const bool id_enabled = core_->IdControlsVisible();
  Control(kIdDeviceIdLabel)->setVisible(id_enabled);
  Control(kIdDeviceId)->setVisible(id_enabled);
  WriteForm(core_->Form());
  ShowFolderLine();
  Refresh();
  static_cast<QLabel*>(Control(kIdBenchToday))->setText(Q(core_->TodayText()));
  Control(kIdGo)->setFocus();
  connect(&timer_, &QTimer::timeout, this, &CBenchDlg::Refresh);
  timer_.start(100);
  // On an order that wants boards, the operator names themselves once the window shows.
  if (core_->order().wants_boards()) QTimer::singleShot(0, this, [this] { AskOperator(); });
}

void CBenchDlg::ShowFolderLine() {
  auto* spare = static_cast<QLineEdit*>(Control(kIdSpare));
  const QString line = Q(core_->order().Text());
  if (spare->toolTip() != line) ShowWhole(*spare, line);
}

void CBenchDlg::AskOperator() {
  // The zero timer set in the constructor may come due after the window has begun to close.
  if (closing_) return;
  core_->AskOperator(operator_prompt, [this](const std::string& text) { Tell(text); });
  ShowFolderLine();
}

bool CBenchDlg::ReadyToStart() {
  const bool ready =
      core_->ReadyToStart(operator_prompt, [this](const std::string& text) { Tell(text); });
  // Done even when the operator cancelled, so that the line shows whatever the order now says.
  ShowFolderLine();
  return ready;
}

void CBenchDlg::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  menu.setObjectName("windowMenu");
  QAction* who = menu.addAction(Utf8Text(kOperatorMenuText));
  who->setData(kOperatorCommand);
  connect(who, &QAction::triggered, this, [this] { AskOperator(); });
  // Blocks until the menu is closed, which is why the menu can live on the stack.
  menu.exec(event->globalPos());
}

CBenchDlg::~CBenchDlg() {
  timer_.stop();
  core_->Stop(kJoinTimeoutMs);
}

// Gives null for an id that is not in the layout. The callers here use the result unchecked, so an
// id they name must stay in kBenchControls, with the widget type they cast to.
QWidget* CBenchDlg::Control(int id) const {
  const auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}

SlotTile* CBenchDlg::Tile(std::size_t slot) const {
  return static_cast<SlotTile*>(Control(kIdSlotTile + int(slot)));
}

void CBenchDlg::CreateControls() {
  setObjectName("bench");
  setWindowTitle(Utf8Text(kBenchCaption));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  controls_ = DrawLayout(*this, kBenchControls, kBenchWidth, kBenchHeight,
                         [this](const ControlSpec& c) -> QWidget* {
                           if (c.kind == ControlKind::kTile) return new SlotTile(this);
                           if (SlotOf(c.id, kIdSlotPort) >= 0) return new PortComboBox(this);
                           return nullptr;
                         });
  for (int id : {kIdVersion, kIdSpare}) static_cast<QLineEdit*>(Control(id))->setReadOnly(true);
  connect(static_cast<QPushButton*>(Control(kIdGo)), &QPushButton::clicked, this,
          &CBenchDlg::OnGo);
  connect(static_cast<QPushButton*>(Control(kIdExit)), &QPushButton::clicked, this,
          &CBenchDlg::OnExit);
  for (std::size_t i = 0; i < kBenchSlots; ++i) {
    auto* combo = static_cast<PortComboBox*>(Control(kIdSlotPort + int(i)));
    connect(combo, &PortComboBox::dropDown, this, [combo] {
      const QString text = combo->currentText();
      combo->clear();
      for (const auto& choice : BenchCore::PortChoices()) combo->addItem(Q(choice));
      combo->setCurrentIndex(-1);
      combo->setEditText(text);
    });
    connect(combo, &QComboBox::activated, this, [this] { TakeSlots(); });
    connect(combo->lineEdit(), &QLineEdit::editingFinished, this, [this] { TakeSlots(); });
    connect(static_cast<QCheckBox*>(Control(kIdSlotSwitch + int(i))), &QCheckBox::toggled, this,
            [this] { TakeSlots(); });
    connect(Tile(i), &SlotTile::clicked, this, [this, i] { OnSlot(i); });
    connect(static_cast<QCheckBox*>(Control(kIdSlotHandsFree + int(i))), &QCheckBox::toggled,
            this, [this, i](bool on) { OnHandsFree(i, on); });
  }
  connect(static_cast<QCheckBox*>(Control(kIdHandsFreeAll)), &QCheckBox::toggled, this,
          [this](bool on) { OnHandsFree(kBenchSlots, on); });
}

void CBenchDlg::OnHandsFree(std::size_t slot, bool on) {
  if (closing_) return;
  // On an order the operator is named before boards start, as for Go.
  if (!on || ReadyToStart()) {
    if (on) TakeSlots();
    Tell(core_->SetHandsFree(slot, on, ReadForm(), OnlyConfig()));
  }
  // The switches as the core has them.
  for (std::size_t i = 0; i < kBenchSlots; ++i) {
    auto* box = static_cast<QCheckBox*>(Control(kIdSlotHandsFree + int(i)));
    const QSignalBlocker quiet(box);
    box->setChecked(core_->slot(i).hands_free);
  }
  auto* every = static_cast<QCheckBox*>(Control(kIdHandsFreeAll));
  const QSignalBlocker quiet(every);
  every->setChecked(core_->AllHandsFree());
  Refresh();
}

void CBenchDlg::WriteForm(const FormFields& form) {
  // The lists, with no item selected: the text shows the value whether or not it is listed.
  auto* baud = static_cast<QComboBox*>(Control(kIdBaud));
  auto* proto = static_cast<QComboBox*>(Control(kIdProto));
  if (baud->count() == 0 && proto->count() == 0) {
    for (auto rate : core_->settings().values().baudrate_list) baud->addItem(QString::number(rate));
    for (auto p : core_->settings().values().proto_list) proto->addItem(QString::number(p));
    baud->setCurrentIndex(-1);
    proto->setCurrentIndex(-1);
  }
  DialogCore::WriteForm(form, [this](int id, const std::string& text) {
    if (auto* combo = qobject_cast<QComboBox*>(Control(id))) {
      combo->setEditText(Q(text));
    } else {
      static_cast<QLineEdit*>(Control(id))->setText(Q(text));
    }
  });
}

// Returns the texts as they stand; the core converts and checks them when a start takes the form.
FormFields CBenchDlg::ReadForm() const {
  return DialogCore::ReadForm([this](int id) {
    if (auto* combo = qobject_cast<QComboBox*>(Control(id))) return combo->currentText().toStdString();
    return static_cast<QLineEdit*>(Control(id))->text().toStdString();
  });
}

bool CBenchDlg::OnlyConfig() const {
  return static_cast<QCheckBox*>(Control(kIdOnlyConfig))->isChecked();
}

// Passes on all slots whichever one changed. That is harmless for a running slot, whose port
// SetSlot leaves alone.
void CBenchDlg::TakeSlots() {
  for (std::size_t i = 0; i < kBenchSlots; ++i) {
    core_->SetSlot(i, static_cast<QComboBox*>(Control(kIdSlotPort + int(i)))->currentText().toStdString(),
                   static_cast<QCheckBox*>(Control(kIdSlotSwitch + int(i)))->isChecked());
  }
  Refresh();
}

void CBenchDlg::Tell(const std::string& problem) {
  if (!problem.empty()) message_box_(Q(problem));
}

void CBenchDlg::OnGo() {
  // The operator is settled before anything is taken from the window, so cancelling the prompt
  // starts nothing.
  if (closing_ || !ReadyToStart()) return;
  TakeSlots();
  Tell(core_->StartRound(ReadForm(), OnlyConfig()));
  Refresh();
}

void CBenchDlg::OnSlot(std::size_t slot) {
  if (closing_) return;
  if (!core_->StopSlot(slot)) {
    if (!ReadyToStart()) return;
    TakeSlots();
    Tell(core_->StartSlot(slot, ReadForm(), OnlyConfig()));
  }
  Refresh();
}

void CBenchDlg::Refresh() {
  bool ended = false;
  const auto red = core_->Poll(&ended);
  for (std::size_t i = 0; i < red.size(); ++i) beep();
  const bool running = core_->AnyRunning();
  for (std::size_t i = 0; i < kBenchSlots; ++i) {
    const SlotView& s = core_->slot(i);
    Tile(i)->Show(s.state, Q(s.tile), Q(s.detail));
    static_cast<QLabel*>(Control(kIdSlotId + int(i)))->setText(Q(s.id));
    static_cast<QLabel*>(Control(kIdSlotSeconds + int(i)))->setText(Q(s.seconds));
    // A slot's port stays while its board runs.
    Control(kIdSlotPort + int(i))->setEnabled(s.state != TileState::kRunning);
  }
  // The form belongs to the boards while they run; the fields a work order sets are its own.
  const WindowOrder& order = core_->order();
  for (const auto& c : kFormControls) Control(c.id)->setEnabled(!running && !order.Locks(c.id));
  Control(kIdOnlyConfig)->setEnabled(!running && !order.Locks(kIdOnlyConfig));
  static_cast<QLabel*>(Control(kIdBenchRound))->setText(Q(core_->RoundText()));
  // The order's count as the line has it now (other benches take its places too).
  ShowFolderLine();
  if (ended) {
    static_cast<QLabel*>(Control(kIdBenchToday))->setText(Q(core_->TodayText()));
    // The identifier the next board gets.
    if (!running) {
      static_cast<QLineEdit*>(Control(kIdDeviceId))->setText(Q(core_->Form().DeviceId));
    }
  }
}

void CBenchDlg::OnExit() {
  if (closing_ || asking_) return;
  if (const std::string question = core_->CloseQuestion(); !question.empty()) {
    asking_ = true;
    const bool close = question_box(Q(question));
    asking_ = false;
    if (!close) return;
  }
  closing_ = true;
  timer_.stop();
  core_->Stop(kJoinTimeoutMs);
  // Edits made to the settings file meanwhile were written over: said before the window goes.
  if (const auto edited = core_->settings().EditedOutsideText(); !edited.empty()) {
    message_box_(Q(edited + "."));
  }
  QDialog::done(QDialog::Rejected);
}

void CBenchDlg::reject() {
  OnExit();
}

void CBenchDlg::closeEvent(QCloseEvent* event) {
  // Keeps Qt from closing the window itself; OnExit closes it once the jobs have been told to
  // stop.
  event->ignore();
  OnExit();
}

void CBenchDlg::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    OnGo();
    return;
  }
  // A slot's number starts it, unless the focus is in a field that takes the digit.
  if (key >= Qt::Key_1 && key < Qt::Key_1 + int(kBenchSlots) &&
      !qobject_cast<QLineEdit*>(focusWidget()) && !qobject_cast<QComboBox*>(focusWidget())) {
    OnSlot(std::size_t(key - Qt::Key_1));
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace quellmark::ui
