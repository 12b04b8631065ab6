// An operator panel without a window: the form held as text in memory, status texts handed to a
// callback. The command-line front end uses it.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "jobs/engine/OperatorPanel.h"
#include "jobs/production/Form.h"
#include "settings/DeviceSettings.h"

namespace quellmark {

class FormPanel : public OperatorPanel {
 public:
  using StatusSink = std::function<void(const std::string& text, std::uint32_t color)>;

  // The form starts with the record's values. `port_name`: a port's name, or a socket's place,
  // followed to the port there at every open.
  FormPanel(DeviceSettings& settings, std::string port_name, bool only_update_config,
            StatusSink sink);

  FormFields ReadForm() override { return form; }
  std::int32_t SettingsToForm() override;
  void ShowStatus(const std::string& text) override;
  void SetStatusColor(std::uint32_t color) override;
  bool OnlyUpdateConfig() override { return only_update_config_; }
  // Change it before a job starts, as the form.
  void SetOnlyUpdateConfig(bool only) { only_update_config_ = only; }
  void SetProgressRange() override {}  // no bar to size
  std::string GetSelectedPortName() override;
  void Alert(const std::string& text) override;
  bool Confirm(const std::string& text) override { return confirm_sink && confirm_sink(text); }

  // The form's fields; change them before a job starts.
  FormFields form;
  // Receives the texts of Alert; nothing happens to them without it.
  std::function<void(const std::string&)> alert_sink;
  // Answers Confirm; no without it.
  std::function<bool(const std::string&)> confirm_sink;

  std::uint32_t status_color() const;

 private:
  DeviceSettings& settings_;
  std::string port_name_;
  bool only_update_config_;
  StatusSink sink_;
  // Decided once: the name is not a port the system lists (it may be a socket's place).
  const bool may_be_socket_;
  mutable std::mutex mutex_;
  std::uint32_t color_ = kStatusBlack;
};

}  // namespace quellmark
