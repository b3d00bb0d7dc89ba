// Message boxes.
//
// MessageDlg shows `message` with the icon and title of its type ("Warning",
// "Error", "Information", "Confirm"; a custom box takes the application's
// title) and the buttons asked for, in the order Yes, No, OK, Cancel,
// Abort, Retry, Ignore, All, No to All, Yes to All, Help; it returns the
// modal result of the button pressed (mrCancel when closed otherwise).
// ShowMessage shows a message with an OK button under the application's
// title.
//
// Threads: the main thread only.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "platform/framework/widgets/control.h"

namespace tessel {

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

enum TMsgDlgBtn {
  mbYes,
  mbNo,
  mbOK,
  mbCancel,
  mbAbort,
  mbRetry,
  mbIgnore,
  mbAll,
  mbNoToAll,
  mbYesToAll,
  mbHelp,
};

// A set of buttons.
class TMsgDlgButtons {
 public:
  constexpr TMsgDlgButtons() = default;
  constexpr TMsgDlgButtons(std::initializer_list<TMsgDlgBtn> buttons) {
    for (TMsgDlgBtn b : buttons) bits_ |= 1u << b;
  }
  constexpr bool Contains(TMsgDlgBtn b) const { return (bits_ & (1u << b)) != 0; }
  constexpr bool Empty() const { return bits_ == 0; }

 private:
  uint32_t bits_ = 0;
};

inline constexpr TMsgDlgButtons mbYesNoCancel{mbYes, mbNo, mbCancel};
inline constexpr TMsgDlgButtons mbOKCancel{mbOK, mbCancel};
inline constexpr TMsgDlgButtons mbAbortRetryIgnore{mbAbort, mbRetry, mbIgnore};

int32_t MessageDlg(const std::string& message, TMsgDlgType type, TMsgDlgButtons buttons,
                   int32_t helpContext = 0);
void ShowMessage(const std::string& message);

// The title MessageDlg gives a box of that type.
std::string MessageDlgTitle(TMsgDlgType type);

}  // namespace tessel
