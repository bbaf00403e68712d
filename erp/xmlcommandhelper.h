#pragma once
// The command object the command dispatch creates, clears and copies.
#include "erp/adkcommandline.h"

#include <memory>

class TXmlCommandHelper : public TAdkCommandLine {
public:
    // Empties Params; the typed properties stay as they are.
    void Clear();
    // A copy owned by the caller: Params and every typed property.
    std::unique_ptr<TXmlCommandHelper> Clone() const;
};
