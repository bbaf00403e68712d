#pragma once
// The system's text for an errno value, the one way a message of ours gives
// the cause of a failed system call ("Kunde inte skriva x: No space left on
// device").
#include <QString>

namespace win {

// The text of errnum in the user's locale (as strerror gives it, "Unknown
// error 999" for a value the system does not know); never empty. Safe to
// call from any thread.
QString systemErrorText(int errnum);

} // namespace win
