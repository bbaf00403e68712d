/*
 * Gives a settings field as a whole number, a truth value or text. The three entry points differ
 * only in the accessor they pass to readSetting, which looks at the rule held in the variant and
 * lets a failure rise, replaces its text, reports it and gives 0, or gives an empty value. Nothing
 * is kept between calls.
 */
#include "app/settingvalue.h"

#include "app/progresssink.h"
#include "foundation/exceptiontext.h"
#include "platform/dataset/clientdataset.h"
#include "platform/dataset/field.h"
#include "platform/win/exception.h"

#include <exception>
#include <type_traits>

namespace {

// The field a read takes its value from, raising what it cannot find.
TField &requiredField(TClientDataSet *table, const char *name)
{
    if (!table || !table->Active())
        throw Exception(QStringLiteral("Inställningarna är inte inlästa"));
    return *table->FieldByName(QLatin1String(name));
}

// The branch is picked at compile time for each alternative of the variant, so the Warn code is
// built only for the rule type settingInt takes.
template <typename T, typename Rule, typename Read>
T readSetting(TClientDataSet *table, const char *name, const Rule &rule, Read value)
{
    return std::visit(
        [&]<typename R>([[maybe_unused]] const R &r) -> T {
            if constexpr (std::is_same_v<R, Missing::Default>) {
                // FindField answers null where FieldByName raises, so once the table and name are
                // checked, a missing field gives T() without an exception.
                if (!table || !table->Active() || !name)
                    return T();
                const TField *f = table->FindField(QLatin1String(name));
                return f ? value(*f) : T();
            } else {
                try {
                    return value(requiredField(table, name));
                } catch ([[maybe_unused]] const std::exception &e) {
                    if constexpr (std::is_same_v<R, Missing::Warn>) {
                        r.progress.reportError(QStringLiteral("Inställningen %1 kunde inte läsas, 0 används: %2")
                                                   .arg(QLatin1String(name), messageOf(e)),
                                               level::Warning);
                        return T();
                    } else {
                        // Without a failText the bare rethrow keeps the exception's own type and
                        // message; with one, both are replaced.
                        if (r.failText.isEmpty())
                            throw;
                        throw Exception(r.failText);
                    }
                }
            }
        },
        rule);
}

} // namespace

int settingInt(TClientDataSet *table, const char *field, const IntSettingRule &rule)
{
    return readSetting<int>(table, field, rule, [](const TField &f) { return f.AsInteger(); });
}

bool settingBool(TClientDataSet *table, const char *field, const SettingRule &rule)
{
    return readSetting<bool>(table, field, rule, [](const TField &f) { return f.AsBoolean(); });
}

QString settingText(TClientDataSet *table, const char *field, const SettingRule &rule)
{
    return readSetting<QString>(table, field, rule, [](const TField &f) { return f.AsString(); });
}
