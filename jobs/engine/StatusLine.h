// The operator's panel as a job sees it, keeping the status line's last text: a job that gives
// way to a stop records where it was as the operator last saw it ("update  43"), not the last
// step the worker itself named ("start update"). Every call goes on to the panel it wraps.
// The text is written by the job's thread and read by it at the job's end; it sits under its own
// lock all the same, as a front end may ask for it.
#pragma once

#include <mutex>
#include <string>

#include "jobs/engine/OperatorPanel.h"

namespace quellmark {

class StatusLine : public OperatorPanel {
 public:
  explicit StatusLine(OperatorPanel& panel) : panel_(panel) {}

  // The status line's text as it stands.
  std::string text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }

  FormFields ReadForm() override { return panel_.ReadForm(); }
  std::int32_t SettingsToForm() override { return panel_.SettingsToForm(); }
  void ShowStatus(const std::string& text) override {
    {
      std::lock_guard lock(mutex_);
      text_ = text;
    }
    panel_.ShowStatus(text);
  }
  void SetStatusColor(std::uint32_t color) override { panel_.SetStatusColor(color); }
  bool OnlyUpdateConfig() override { return panel_.OnlyUpdateConfig(); }
  void SetProgressRange() override { panel_.SetProgressRange(); }
  std::string GetSelectedPortName() override { return panel_.GetSelectedPortName(); }
  void Alert(const std::string& text) override { panel_.Alert(text); }
  bool Confirm(const std::string& text) override { return panel_.Confirm(text); }

 private:
  OperatorPanel& panel_;
  mutable std::mutex mutex_;
  std::string text_;
};

}  // namespace quellmark
