// What the procedures and the job worker may do with the operator's window. The Qt dialog, the
// command-line front end and the tests each provide it. Every call blocks until the front end has
// carried it out.
#pragma once

#include <cstdint>
#include <string>

#include "jobs/production/Form.h"

namespace quellmark {

// Status colours, 0x00BBGGRR.
inline constexpr std::uint32_t kStatusBlack = 0x000000;
inline constexpr std::uint32_t kStatusRed = 0x0000FF;
inline constexpr std::uint32_t kStatusGreen = 0x00FF00;
// A job refused before its board was touched: no board failed, so it is not red.
inline constexpr std::uint32_t kStatusRefused = 0xA04000;

class OperatorPanel {
 public:
  virtual ~OperatorPanel() = default;

  // The form's fields as the operator left them. What they become is the job's (jobs/Form's
  // FormToSettings), decided once for every panel.
  virtual FormFields ReadForm() = 0;
  // Fills the form from the settings record, the versions included. 0.
  virtual std::int32_t SettingsToForm() = 0;
  // Shows `text` in the status line.
  virtual void ShowStatus(const std::string& text) = 0;
  // Colour for the status text from its next showing on.
  virtual void SetStatusColor(std::uint32_t color) = 0;
  // True when "Only update config" is ticked.
  virtual bool OnlyUpdateConfig() = 0;
  // Sets the progress bar's range from the measured program file.
  virtual void SetProgressRange() = 0;
  // The bare port name of the port the operator picked, read anew for every open.
  virtual std::string GetSelectedPortName() = 0;
  // Tells the operator something that must not be missed (a message box in the window).
  virtual void Alert(const std::string& text) = 0;
  // Asks the operator a yes-or-no question (a question box in the window); true for yes. A panel
  // that cannot ask answers no.
  virtual bool Confirm(const std::string& text) {
    (void)text;
    return false;
  }
};

}  // namespace quellmark
