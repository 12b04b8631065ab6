#include "ui/QuellmarkDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include "serial/PortDiscovery.h"
#include "ui/AboutDlg.h"
#include "ui/OperatorDlg.h"
#include "ui/QtLayout.h"
#include "ui/core/DialogCore.h"
#include "ui/core/DialogTemplate.h"

namespace quellmark::ui {
namespace {

QString Text(const char* utf8) {
  return Utf8Text(utf8);
}

}  // namespace

// The signal goes out before the base class opens the list, so the connected refill is complete
// when the items appear.
void PortComboBox::showPopup() {
  emit dropDown();
  QComboBox::showPopup();
}

CQuellmarkDlg::CQuellmarkDlg(MessageBox message_box, QWidget* parent)
    : QDialog(parent), message_box_(std::move(message_box)) {
  if (!message_box_) {
    message_box_ = [](const QString& text) {
      QMessageBox::information(nullptr, QApplication::applicationDisplayName(), text);
    };
  }
  operator_prompt_ = COperatorDlg::Over(this);
  question_box_ = [this](const QString& text) {
    // No is the default: a repeat is never programmed by a stray Enter.
    return QMessageBox::question(this, QApplication::applicationDisplayName(), text,
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
  };
  close_question_ = [this](const QString& text) {
    return AskWhileRunning(this, text, [this] { return core_->JobRunning(); });
  };
  setWindowIcon(QIcon(":/quellmark.png"));
  CreateControls();
  panel_ = std::make_unique<DialogPanel>(*this);
  core_ = std::make_unique<DialogCore>(*panel_);
  OnInitDialog();
}

// Stops the worker while the members still exist, since calls it has pending use the controls and
// the core.
CQuellmarkDlg::~CQuellmarkDlg() {
  HaltWorker(0);
}

OperatorPanel& CQuellmarkDlg::panel() {
  return *panel_;
}

DeviceSettings& CQuellmarkDlg::settings() {
  return core_->settings;
}

JobWorker& CQuellmarkDlg::worker() {
  return core_->worker();
}

std::uint32_t CQuellmarkDlg::statusColor() const {
  return core_->status_color.load();
}

// An id that is not in the layout gives nullptr, so callers must check the result.
QWidget* CQuellmarkDlg::Control(int id) const {
  const auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}

void CQuellmarkDlg::CreateControls() {
  setObjectName("id102");
  setWindowTitle(Text(kMainCaption));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);

  controls_ = DrawLayout(*this, kMainControls, kMainWidth, kMainHeight,
                         [this](const ControlSpec& c) -> QWidget* {
                           // Only the port box needs its own class, for the dropDown signal; the
                           // cast to PortComboBox below relies on it.
                           return c.id == kIdPort ? new PortComboBox(this) : nullptr;
                         });

  // These casts are unchecked: the layout table must give each id the kind of control named here.
  // An id missing from the table would yield a null pointer.
  m_portCombo = static_cast<PortComboBox*>(controls_[kIdPort]);
  m_goButton = static_cast<QPushButton*>(controls_[kIdGo]);
  m_progress = static_cast<QProgressBar*>(controls_[kIdProgress]);
  m_baudCombo = static_cast<QComboBox*>(controls_[kIdBaud]);
  m_protoCombo = static_cast<QComboBox*>(controls_[kIdProto]);
  StatusLine = static_cast<QLineEdit*>(controls_[kIdStatus]);
  m_onlyConfigCheck = static_cast<QCheckBox*>(controls_[kIdOnlyConfig]);

  connect(m_goButton, &QPushButton::clicked, this, &CQuellmarkDlg::OnBnClickedGo);
  connect(static_cast<QPushButton*>(controls_[kIdExit]), &QPushButton::clicked, this,
          &CQuellmarkDlg::OnBnClickedExit);
  connect(m_portCombo, &PortComboBox::dropDown, this, &CQuellmarkDlg::OnPortDropDown);
  connect(static_cast<QPushButton*>(controls_[kIdDemo]), &QPushButton::clicked, this,
          &CQuellmarkDlg::OnUpdateDemo);
}

void CQuellmarkDlg::OnInitDialog() {
  core_->status_color = kStatusBlack;
  const auto moved_here = [this](const std::string& question) {
    return question_box_(QString::fromStdString(question));
  };
  for (const auto& problem : core_->CheckSettings(moved_here)) {
    message_box_(QString::fromStdString(problem));
  }
  if (const auto failed = core_->LoadProgram(); !failed.empty()) message_box_(Text(failed.c_str()));
  SetProgressRange();
  m_progress->setValue(0);
  RefreshPortList();
  const bool id_enabled = core_->IdControlsVisible();
  controls_[kIdDeviceIdLabel]->setVisible(id_enabled);
  controls_[kIdDeviceId]->setVisible(id_enabled);
  // The fields a work order sets show its values and stay as they are.
  for (const auto& [id, control] : controls_) {
    if (core_->order.Locks(id)) control->setEnabled(false);
  }
  core_->StartWorker();
  SettingsToForm();
  if (const auto failed = core_->LoadFirmware(); !failed.empty()) message_box_(Text(failed.c_str()));
  // The operator picks the port first; nothing the focus starts on ends the window by Enter.
  m_portCombo->setFocus();
  // The caption, the progress bar and the order's line follow the job.
  connect(&timer_, &QTimer::timeout, this, &CQuellmarkDlg::Refresh);
  timer_.start(100);
  // On an order that wants boards, the operator names themselves once the window shows.
  if (core_->order.wants_boards()) QTimer::singleShot(0, this, [this] { AskOperator(); });
}

void CQuellmarkDlg::ShowFolderLine() {
  // The order, its count and the operator, and the folder the window works in, where the
  // operator sees them (the caption stays as it is).
  if (auto* spare = qobject_cast<QLineEdit*>(Control(kIdSpare))) {
    ShowWhole(*spare, QString::fromStdString(core_->order.Text()));
  }
}

void CQuellmarkDlg::Refresh() {
  if (closing_) return;
  m_goButton->setText(core_->GoCaption());
  m_progress->setValue(std::min(core_->ProgressPosition(), m_progress->maximum()));
  ShowFolderLine();
  if (const std::string notice = core_->TakeNotice(); !notice.empty()) {
    message_box_(QString::fromStdString(notice));
  }
}

void CQuellmarkDlg::AskOperator() {
  // The start-up timer can fire while HaltWorker handles events, and a closing window must not
  // open a prompt.
  if (closing_) return;
  core_->AskOperator(operator_prompt_, [this](const std::string& text) {
    message_box_(QString::fromStdString(text));
  });
  ShowFolderLine();
}

std::int32_t CQuellmarkDlg::RefreshPortList() {
  // The qualified name picks the free function; unqualified, this method would call itself.
  const PortList list = quellmark::RefreshPortList();
  m_portCombo->clear();
  for (const auto& item : list.items) m_portCombo->addItem(QString::fromStdString(item));
  m_portCombo->setCurrentIndex(list.selected);
  // The box is editable, so its text is emptied explicitly when no port is selected.
  if (list.selected < 0) m_portCombo->setEditText(QString());
  return 0;
}

void CQuellmarkDlg::OnPortDropDown() {
  RefreshPortList();
}

QString CQuellmarkDlg::GetSelectedPortName() const {
  // Reads the text and not the selected index, so a port typed by hand counts as well as a listed
  // one.
  return QString::fromStdString(PortNameFromBox(m_portCombo->currentText().toStdString()));
}

std::int32_t CQuellmarkDlg::SettingsToForm() {
  // The lists, with no item selected: the text shows the value whether or not it is listed.
  const DeviceSettings& s = core_->settings;
  m_baudCombo->clear();
  for (auto rate : s.values().baudrate_list) m_baudCombo->addItem(QString::number(rate));
  m_baudCombo->setCurrentIndex(-1);
  m_protoCombo->clear();
  for (auto proto : s.values().proto_list) m_protoCombo->addItem(QString::number(proto));
  m_protoCombo->setCurrentIndex(-1);
  DialogCore::WriteForm(core_->ShownForm(), [this](int id, const std::string& text) {
    const QString value = QString::fromStdString(text);
    if (auto* combo = qobject_cast<QComboBox*>(controls_.at(id))) {
      combo->setEditText(value);
    } else {
      static_cast<QLineEdit*>(controls_.at(id))->setText(value);
    }
  });
  ShowFolderLine();
  return 0;
}

// The counterpart of SettingsToForm. Values are taken as the text shown, so a combo entry typed
// but not listed is read too.
FormFields CQuellmarkDlg::ReadForm() const {
  return DialogCore::ReadForm([this](int id) {
    if (auto* combo = qobject_cast<QComboBox*>(controls_.at(id))) {
      return combo->currentText().toStdString();
    }
    return static_cast<QLineEdit*>(controls_.at(id))->text().toStdString();
  });
}

void CQuellmarkDlg::ShowStatus(const QString& text) {
  // The text is painted in the colour the worker chose last.
  const std::uint32_t color = core_->status_color.load();
  QPalette palette = StatusLine->palette();
  // The colour keeps red in its lowest byte, then green, then blue: 0x0000FF becomes QColor(255,
  // 0, 0), which is red.
  palette.setColor(QPalette::Text, QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF));
  StatusLine->setPalette(palette);
  StatusLine->setText(text);
  // Whatever the box is too narrow for, the pointer shows whole.
  StatusLine->setToolTip(text);
  StatusLine->setCursorPosition(0);
}

void CQuellmarkDlg::SetProgressRange() {
  const int upper = core_->ProgressUpper();
  // A range of 0..0 would be drawn as an endless busy animation.
  m_progress->setRange(0, std::max(upper, 1));
}

void CQuellmarkDlg::OnBnClickedGo() {
  if (closing_) return;
  core_->PressGo(operator_prompt_, [this](const std::string& text) {
    message_box_(QString::fromStdString(text));
  });
  Refresh();
}

void CQuellmarkDlg::HaltWorker(int min_ms) {
  // The worker may be blocked in a panel call that only this thread can run, so waiting without
  // handling events would leave both stuck. User input is held back meanwhile, so no click or key
  // starts anything during the wait; each round handles events for at most 10 ms.
  core_->HaltWorker(min_ms, [] {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
  });
}

void CQuellmarkDlg::OnBnClickedExit() {
  if (closing_ || asking_) return;
  if (core_->JobRunning()) {
    // The board in the port would be left half done: the operator says so first.
    asking_ = true;
    const bool close = close_question_(Text(DialogCore::kCloseQuestion));
    asking_ = false;
    if (!close) return;
  }
  closing_ = true;
  timer_.stop();
  HaltWorker(500);
  QDialog::done(QDialog::Rejected);
}

// Escape arrives here through QDialog, so it ends the window just as the Exit button does.
void CQuellmarkDlg::reject() {
  OnBnClickedExit();
}

void CQuellmarkDlg::closeEvent(QCloseEvent* event) {
  // Ignored so that Qt does not close the window by itself; the Exit handler ends the dialog once
  // the worker has stopped.
  event->ignore();
  OnBnClickedExit();
}

void CQuellmarkDlg::done(int result) {
  // Whatever ends the dialog (Enter included) stops the worker first.
  HaltWorker(0);
  QDialog::done(result);
}

void CQuellmarkDlg::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // Enter does nothing here: a badge scanner's Enter outside the operator's prompt, or one
    // typed after a port, neither ends the window nor starts or stops a job.
    event->accept();
    return;
  }
  if (event->key() == Qt::Key_F1) {
    OnSysCommand(kAboutCommand);
    return;
  }
  QDialog::keyPressEvent(event);
}

void CQuellmarkDlg::contextMenuEvent(QContextMenuEvent* event) {
  // Where the platform has no window menu of ours, the About item sits in the window's
  // context menu (and on F1).
  QMenu menu(this);
  menu.setObjectName("windowMenu");
  menu.addSeparator();
  QAction* about = menu.addAction(Text(kAboutMenuText));
  about->setData(kAboutCommand);
  connect(about, &QAction::triggered, this, [this] { OnSysCommand(kAboutCommand); });
  QAction* who = menu.addAction(Text(kOperatorMenuText));
  who->setData(kOperatorCommand);
  connect(who, &QAction::triggered, this, [this] { OnSysCommand(kOperatorCommand); });
  QAction* bench = menu.addAction(Text(kBenchMenuText));
  bench->setData(kBenchCommand);
  connect(bench, &QAction::triggered, this, [this] { OnSysCommand(kBenchCommand); });
  menu.exec(event->globalPos());
}

void CQuellmarkDlg::OnSysCommand(int command) {
  // The low four bits are masked off, as Windows uses them internally in system commands. A
  // command of 0x0123 is compared as 0x0120, so the constants match only if their own low four
  // bits are zero.
  if ((command & 0xFFF0) == kAboutCommand) {
    CAboutDlg about(this);
    about.exec();
  } else if ((command & 0xFFF0) == kOperatorCommand) {
    AskOperator();
  } else if ((command & 0xFFF0) == kBenchCommand) {
    // The bench window takes the folder over: this window ends its worker and closes first.
    bench_requested_ = true;
    // The flag is set before the dialog ends, so whoever ran it can read bench_requested() right
    // afterwards.
    OnBnClickedExit();
  }
}

void CQuellmarkDlg::OnUpdateDemo() {
  core_->RunDemoUpload(GetSelectedPortName().toStdString());
}

// ---- The panel -----------------------------------------------------------------------------

template <typename Fn>
auto DialogPanel::OnDialogThread(Fn fn) -> decltype(fn()) {
  // A call already on the dialog's thread runs directly: a blocking queued call to one's own
  // thread would wait for itself forever.
  if (QThread::currentThread() == dlg_.thread()) return fn();
  if constexpr (std::is_void_v<decltype(fn())>) {
    QMetaObject::invokeMethod(&dlg_, fn, Qt::BlockingQueuedConnection);
  } else {
    // The queued call assigns its return value here, so the return type must be default
    // constructible. Blocking keeps `result` and whatever `fn` refers to alive until the call is
    // done.
    decltype(fn()) result{};
    QMetaObject::invokeMethod(&dlg_, fn, Qt::BlockingQueuedConnection, &result);
    return result;
  }
}

FormFields DialogPanel::ReadForm() {
  return OnDialogThread([this] { return dlg_.ReadForm(); });
}

std::int32_t DialogPanel::SettingsToForm() {
  return OnDialogThread([this] { return dlg_.SettingsToForm(); });
}

void DialogPanel::ShowStatus(const std::string& text) {
  OnDialogThread([this, text] { dlg_.ShowStatus(QString::fromStdString(text)); });
}

void DialogPanel::SetStatusColor(std::uint32_t color) {
  // Goes straight to the atomic value without waiting for the dialog's thread. ShowStatus reads it
  // when it paints, so a colour has to be set before the text it is meant for.
  dlg_.core_->status_color = color;
}

bool DialogPanel::OnlyUpdateConfig() {
  return OnDialogThread([this] { return dlg_.m_onlyConfigCheck->isChecked(); });
}

void DialogPanel::SetProgressRange() {
  OnDialogThread([this] { dlg_.SetProgressRange(); });
}

void DialogPanel::Alert(const std::string& text) {
  // The worker stays blocked until the message function returns; with the default box, that is
  // when the operator closes it.
  OnDialogThread([this, text] { dlg_.message_box_(QString::fromStdString(text)); });
}

std::string DialogPanel::GetSelectedPortName() {
  return OnDialogThread([this] { return dlg_.GetSelectedPortName().toStdString(); });
}

bool DialogPanel::Confirm(const std::string& text) {
  // The answer comes back through the blocking call, so the worker goes no further while the
  // question is open.
  return OnDialogThread([this, text] { return dlg_.question_box_(QString::fromStdString(text)); });
}

}  // namespace quellmark::ui
