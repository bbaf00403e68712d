#pragma once
// What one export kind's file name is built from: its settings, the ERP
// values its placeholders take, its running number and its defaults.
#include <QString>
#include <vector>

class TClientDataSet;
class TMainDM;

struct TFileNameKind {
    enum class Value { Text, Number, Date };
    struct Placeholder {
        const char *name; // with its "$", replaced ignoring case
        Value value;
        int adkIndex; // -1: the export date
    };
    enum class Default { WhenBlank, AfterReplace, WhenEmpty };

    TClientDataSet *(*settings)(TMainDM &);
    const char *templateField;
    const char *builtInDefault; // null: none
    Default defaultRule;
    const char *dateFormatField;
    const char *numberFormatField;         // null for registers
    std::vector<Placeholder> placeholders; // in replacement order
    const char *lopnrPlaceholder;          // null: none
    const char *lopnrCounter;
    const char *lopnrFormatField;
    bool folderFirst; // the work folder is put in front before the replacements

    static const TFileNameKind &Order();
    static const TFileNameKind &Offer();
    static const TFileNameKind &Invoice();
    static const TFileNameKind &SupplierInvoice();
    static const TFileNameKind &Best();
    static const TFileNameKind &Customer();
    static const TFileNameKind &Contacts();
    static const TFileNameKind &Supplier();
    static const TFileNameKind &Article();
    static const TFileNameKind &AccountPlan();
    static const TFileNameKind &PriceList();
    static const TFileNameKind &SqlQuery();
};
