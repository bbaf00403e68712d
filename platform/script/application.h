#pragma once
// TApplication of the scripts: a facade over the running program.
#include "platform/script/component.h"

#include <functional>

namespace script {

class TApplication : public TComponent {
public:
    TApplication();
    QString title;
    QString exeName;
    // Lets pending window events run (default: the Qt event loop's).
    std::function<void()> processMessages;
};

} // namespace script
