#include "plugins/plugin_transform_xstyle/plgxfromxsldm.h"

const QString TPLGxfromxslDM::DefaultCommand = QStringLiteral(" $source $stylesheet -o $outfile ");

TPLGxfromxslDM::TPLGxfromxslDM() : TPluginSettingsDM(QStringLiteral("plugin_transform_xstyle"))
{
    CDSSettings.AddField(QStringLiteral("PLUGIN_STYLESHEET"), ftString, 1024);
    CDSSettings.AddField(QStringLiteral("PLUGIN_XSL_PLAINTEXT"), ftBoolean);
    CDSSettings.AddField(QStringLiteral("PLUGIN_XSL_METHOD"), ftInteger);
    CDSSettings.AddField(QStringLiteral("PLUGIN_XSL_PATH_TO_MSXSL"), ftString, 1024);
    CDSSettings.AddField(QStringLiteral("PLUGIN_XSL_COMMAND"), ftString, 1024);
    // Limits of one transform: seconds (either method) and MB (the
    // built-in one); empty: 180 s and 1024 MB.
    CDSSettings.AddField(QStringLiteral("PLUGIN_XSL_TIMEOUT"), ftInteger);
    CDSSettings.AddField(QStringLiteral("PLUGIN_XSL_MEMORY_LIMIT"), ftInteger);
    CreateSettings();
}

void TPLGxfromxslDM::SetDefaults()
{
    for (int i = 0; i < CDSSettings.FieldCount(); ++i)
        CDSSettings.Fields(i)->Clear();
    // A missing or empty key leaves it, as an empty command would.
    CDSSettings.FieldByName(QStringLiteral("PLUGIN_XSL_COMMAND"))->SetAsString(DefaultCommand);
}
