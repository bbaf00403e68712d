#pragma once
// The rule tables that the settings store loads from and saves to
// "rules.txt" and "ruleitems.txt". They belong to the plug-in module, which
// sits above this room; the program registers them with
// TMainDM::setRuleTables at start.
class TClientDataSet;

class TRuleTables {
public:
    virtual ~TRuleTables() = default;
    // Fields as TSettingsCatalog::Find("Rules") lists them.
    virtual TClientDataSet &Rules() = 0;
    // Fields as TSettingsCatalog::Find("RuleItems") lists them; the detail of
    // Rules through its master link.
    virtual TClientDataSet &RuleItems() = 0;
};
