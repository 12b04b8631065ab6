#include "jobs/engine/FormPanel.h"

#include <utility>

#include "serial/PortDiscovery.h"

namespace quellmark {
namespace {

// A name the system lists as a port now is that port for good; any other may be a socket's place,
// whose adapter may come (back) under any name, or be plugged in only after the station began.
bool MayBeSocket(const std::string& name) {
  if (name.empty()) return false;
  if (!PortAtPlace(name).empty()) return true;
  for (const auto& item : RefreshPortList().items) {
    if (PortNameFromText(item) == name) return false;
  }
  return true;
}

}  // namespace

FormPanel::FormPanel(DeviceSettings& settings, std::string port_name, bool only_update_config,
                     StatusSink sink)
    : form(FormFromSettings(settings)),
      settings_(settings),
      port_name_(std::move(port_name)),
      only_update_config_(only_update_config),
      sink_(std::move(sink)),
      may_be_socket_(MayBeSocket(port_name_)) {}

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

std::string FormPanel::GetSelectedPortName() {
  // A socket's place is followed anew at every open (the system's list of places is asked only
  // then: on Windows it is an enumeration of the devices).
  if (!may_be_socket_) return port_name_;
  const std::string there = PortAtPlace(port_name_);
  return there.empty() ? port_name_ : there;
}

void FormPanel::Alert(const std::string& text) {
  if (alert_sink) alert_sink(text);
}

std::uint32_t FormPanel::status_color() const {
  std::lock_guard lock(mutex_);
  return color_;
}

}  // namespace quellmark
