#pragma once
// Commands an operator starts from a window (a button, a menu entry, a
// grid's navigator, an edit in a control) run through RunGuarded, so that
// an error they raise never leaves the Qt event handler that started them:
// it is shown in the Swedish error dialog (logged when there is no window)
// and the program goes on. The silent abort passes unreported.
#include <functional>

// True when the command ran to its end.
bool RunGuarded(const std::function<void()> &command);
