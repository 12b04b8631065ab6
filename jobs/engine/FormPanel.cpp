#include "jobs/engine/FormPanel.h"

#include <utility>

namespace quellmark {

FormPanel::FormPanel(DeviceSettings& settings, std::string port_name, bool only_update_config,
                     StatusSink sink, std::uint32_t program_length)
    : form(FormFromSettings(settings)),
      settings_(settings),
      port_name_(std::move(port_name)),
      only_update_config_(only_update_config),
      sink_(std::move(sink)),
      program_length_(program_length) {}

std::int32_t FormPanel::SettingsToForm() {
  form = FormFromSettings(settings_);
  return 0;
}

void FormPanel::ShowStatus(const std::string& text) {
  std::uint32_t color;
  {
    std::lock_guard lock(mutex_);
    color = color_;
  }
  if (sink_) sink_(text, color);
}

void FormPanel::SetStatusColor(std::uint32_t color) {
  std::lock_guard lock(mutex_);
  color_ = color;
}

void FormPanel::SetProgressRange() {
  std::lock_guard lock(mutex_);
  progress_upper_ = ProgressRangeUpper(program_length_);
}

std::string FormPanel::GetSelectedPortName() {
  return port_source ? port_source() : port_name_;
}

void FormPanel::Alert(const std::string& text) {
  if (alert_sink) alert_sink(text);
}

std::uint32_t FormPanel::status_color() const {
  std::lock_guard lock(mutex_);
  return color_;
}

std::uint16_t FormPanel::progress_upper() const {
  std::lock_guard lock(mutex_);
  return progress_upper_;
}

}  // namespace quellmark
