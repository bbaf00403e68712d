// Locating the ERP installation: local Adk.ini, registry stand-in, legacy
// settings files.
#include "erp/adkinfo.h"
#include "foundation/paramstr.h"
#include "foundation/winutil.h"
#include "platform/win/registry.h"
#include "platform/win/windowsfolder.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <QFile>

namespace {

// A machine of its own: a Windows folder, a registry file and a program
// folder under a fresh root; the previous environment comes back afterwards.
class Machine {
public:
    // The old values are captured in the initialiser list, so they are saved before the body
    // overwrites the environment and the program path. A test must create its Machine before it
    // writes files or builds a TAdkInfo, because both depend on the settings made here.
    Machine()
        : m_root(kvltest::makeTempDir(QStringLiteral("machine"))),
          m_oldConfig(qgetenv("XDG_CONFIG_HOME")),
          m_oldRegistry(qgetenv("KVARNLINK_REGISTRY")),
          m_oldProgram(ProgramFilePath())
    {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_root + QStringLiteral("/config")));
        // An override inherited from the shell would win over the registry file under
        // XDG_CONFIG_HOME, and the tests would then read a foreign installation.
        qunsetenv("KVARNLINK_REGISTRY");
        // Places the program in the bin folder of the root, which is why the tests write their
        // local ini to bin/Adk.ini.
        SetProgramFilePath(m_root + QStringLiteral("/bin/kvarnlink"));
    }
    ~Machine()
    {
        qputenv("XDG_CONFIG_HOME", m_oldConfig);
        // qgetenv gives an empty array for an unset variable too, so an empty saved value is
        // restored by removing the variable.
        if (m_oldRegistry.isEmpty())
            qunsetenv("KVARNLINK_REGISTRY");
        else
            qputenv("KVARNLINK_REGISTRY", m_oldRegistry);
        SetProgramFilePath(m_oldProgram);
    }
    const QString &root() const { return m_root; }

    // A fixture file with @ROOT@ replaced by the root.
    void install(const QString &fixture, const QString &target) const
    {
        QByteArray text = kvltest::readFile(kvltest::fixture(QStringLiteral("adkinfo/") + fixture));
        // The fixtures can't know the temporary folder in advance. The replacement works on bytes,
        // so the root is encoded as a file name first.
        text.replace("@ROOT@", QFile::encodeName(m_root));
        kvltest::writeFile(target, text);
    }
    // The target is asked for at call time and therefore follows the environment as it is then.
    // Call this while the Machine lives and before KVARNLINK_REGISTRY is pointed elsewhere.
    void registry(const QString &fixture) const { install(fixture, win::TRegistry::registryFileName()); }
    void write(const QString &relative, const QByteArray &text) const
    {
        kvltest::writeFile(m_root + QLatin1Char('/') + relative, text);
    }

private:
    QString m_root;
    QByteArray m_oldConfig;
    QByteArray m_oldRegistry;
    QString m_oldProgram;
};

} // namespace

TEST(AdkInfo, FromTheRegistry)
{
    Machine m;
    EXPECT_EQ(win::TRegistry::registryFileName(), m.root() + QStringLiteral("/config/kvarnlink/registry.ini"));
    m.registry(QStringLiteral("registry.ini"));
    m.install(QStringLiteral("SPCSAdm.ini"), m.root() + QStringLiteral("/adm/SPCSAdm.ini"));

    const TAdkInfo info;
    EXPECT_FALSE(info.UsesLocalIni());
    EXPECT_FALSE(info.Is64bit());
    EXPECT_EQ(info.ExeName(), QStringLiteral("SpcsAdm.exe"));
    EXPECT_EQ(info.Path(), m.root() + QStringLiteral("/program"));
    EXPECT_EQ(info.InstallType(), QStringLiteral("Server"));
    EXPECT_EQ(info.InstallOS(), QStringLiteral("Linux"));
    EXPECT_EQ(info.AdkDll(), m.root() + QStringLiteral("/program"));
    EXPECT_EQ(info.CommonFiles(), m.root() + QStringLiteral("/gemensamma"));
    EXPECT_EQ(info.DefaultCompanyPath(), m.root() + QStringLiteral("/foretag"));
    EXPECT_EQ(info.CommonApp(), m.root() + QStringLiteral("/commonapp"));
    // With AdkDll known, the admin path is that same folder; the fallbacks tested further down
    // start from an installation without it.
    EXPECT_EQ(info.AdminPath(), info.AdkDll());
    EXPECT_EQ(info.LastCompany(), m.root() + QStringLiteral("/foretag/Ftg2/"));
}

TEST(AdkInfo, OtherEntriesOfTheRegistry)
{
    {
        // Only the association edition is installed; its legacy file is SpcsFor.ini.
        Machine m;
        m.registry(QStringLiteral("registry-forening.ini"));
        m.write(QStringLiteral("adm/SpcsFor.ini"), "[Company]\r\nPath=/data/forening/\r\n");
        const TAdkInfo info;
        EXPECT_EQ(info.ExeName(), QStringLiteral("SpcsFor.Exe"));
        EXPECT_EQ(info.AdkDll(), m.root() + QStringLiteral("/forening"));
        EXPECT_EQ(info.CommonFiles(), m.root() + QStringLiteral("/gem"));
        // The path comes from [Company] in the legacy file and keeps its trailing slash.
        EXPECT_EQ(info.LastCompany(), QStringLiteral("/data/forening/"));
    }
    {
        Machine m;
        m.registry(QStringLiteral("registry-wow.ini"));
        const TAdkInfo info;
        EXPECT_TRUE(info.Is64bit());
        EXPECT_EQ(info.AdkDll(), m.root() + QStringLiteral("/wow"));
    }
    {
        // The file named by KVARNLINK_REGISTRY wins.
        Machine m;
        const QString own = m.root() + QStringLiteral("/own-registry.ini");
        m.install(QStringLiteral("registry-wow.ini"), own);
        // Must follow the Machine, whose constructor clears the variable; its destructor also
        // undoes this setting. Nothing is installed at the default registry location, so /wow can
        // only come from the named file.
        qputenv("KVARNLINK_REGISTRY", QFile::encodeName(own));
        EXPECT_EQ(TAdkInfo().AdkDll(), m.root() + QStringLiteral("/wow"));
    }
}

TEST(AdkInfo, LocalAdkIni)
{
    {
        // With AdkDll set locally the registry is not read at all.
        Machine m;
        m.registry(QStringLiteral("registry.ini"));
        m.write(QStringLiteral("bin/Adk.ini"), "[SpcsAdm.exe]\r\nAdkDll=/local/adk\r\nInstallType=Lokal\r\n");
        const TAdkInfo info;
        EXPECT_TRUE(info.UsesLocalIni());
        EXPECT_EQ(info.AdkDll(), QStringLiteral("/local/adk"));
        EXPECT_EQ(info.InstallType(), QStringLiteral("Lokal"));
        // The same registry fixture gives /gemensamma in the first test, so an empty value here
        // shows that nothing was merged in from it.
        EXPECT_TRUE(info.CommonFiles().isEmpty());
        EXPECT_EQ(info.AdminPath(), QStringLiteral("/local/adk"));
        EXPECT_EQ(EnvironmentInfoValue(QStringLiteral("Local Adk.ini")), m.root() + QStringLiteral("/bin/Adk.ini"));
    }
    {
        // Without it the registry's values replace every local value.
        Machine m;
        m.registry(QStringLiteral("registry.ini"));
        // An AdkDll that is present but empty counts as not set. InstallOS=DOS must then give way
        // to the registry's Linux, and Lokal to Server.
        m.write(QStringLiteral("bin/Adk.ini"), "[SpcsAdm.exe]\r\nAdkDll=\r\nInstallType=Lokal\r\nInstallOS=DOS\r\n");
        const TAdkInfo info;
        // The flag tells that a local file was found, not that its values were used.
        EXPECT_TRUE(info.UsesLocalIni());
        EXPECT_EQ(info.InstallType(), QStringLiteral("Server"));
        EXPECT_EQ(info.InstallOS(), QStringLiteral("Linux"));
        EXPECT_EQ(info.AdkDll(), m.root() + QStringLiteral("/program"));
    }
}

TEST(AdkInfo, AdminPathFallbacks)
{
    {
        Machine m;
        // No registry file and no AdkDll here, so the admin path falls back to Path under [Adk],
        // returned unchanged.
        m.write(QStringLiteral("bin/Adk.ini"), "[Adk]\r\nPath=/local/erp/\r\n");
        EXPECT_EQ(TAdkInfo().AdminPath(), QStringLiteral("/local/erp/"));
    }
    {
        // The legacy file of the Windows folder: its program path first.
        Machine m;
        m.install(QStringLiteral("SPCSAdm.ini"), win::profileFileName(QStringLiteral("SPCSAdm.ini")));
        EXPECT_EQ(TAdkInfo().AdminPath(), m.root() + QStringLiteral("/program/"));
    }
    // With just a company path to go on, the admin path is its parent folder. A trailing separator
    // is ignored and the parent keeps its own: /data/ftg1/ and /data/ftg1 both give /data/. A bare
    // name such as Ftg1 has no parent and gives an empty path.
    struct Case {
        QByteArray companyPath;
        QString adminPath;
    } cases[] = {
        {"C:\\Data\\Ftg1\\", "C:\\Data\\"},
        {"/data/ftg1/", "/data/"},
        {"/data/ftg1", "/data/"},
        {"Ftg1", ""},
    };
    for (const Case &c : cases) {
        // A fresh Machine for each case keeps the ini file of the previous one out of the lookup.
        Machine m;
        kvltest::writeFile(win::profileFileName(QStringLiteral("SpcsFor.ini")),
                           "[Company]\r\nPath=" + c.companyPath + "\r\n");
        const TAdkInfo info;
        EXPECT_EQ(info.AdminPath(), c.adminPath) << c.companyPath.constData();
        // AdmIni is empty, so the last company comes from the same file.
        EXPECT_EQ(info.LastCompany(), QString::fromLatin1(c.companyPath));
    }
    {
        // Nothing is installed: the paths stay empty without an error, while the program name
        // still has its default.
        Machine m;
        const TAdkInfo info;
        EXPECT_TRUE(info.AdminPath().isEmpty());
        EXPECT_TRUE(info.AdkDll().isEmpty());
        EXPECT_TRUE(info.LastCompany().isEmpty());
        EXPECT_EQ(info.ExeName(), QStringLiteral("SpcsAdm.exe"));
        EXPECT_FALSE(info.Is64bit());
    }
}

TEST(Registry, KeysAndValues)
{
    Machine m;
    m.registry(QStringLiteral("registry.ini"));
    win::TRegistry reg;
    // Key names match regardless of case, but each part must match whole: Software\Micro is not
    // found although Software\Microsoft exists.
    EXPECT_TRUE(reg.KeyExists(QStringLiteral("software\\microsoft\\windows")));
    EXPECT_FALSE(reg.KeyExists(QStringLiteral("Software\\Micro")));
    EXPECT_EQ(reg.GetKeyNames(QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths")),
              QStringList({QStringLiteral("SpcsAdm.exe"), QStringLiteral("other.exe")}));
    // The reads below work on the key opened here, hence ASSERT: without it they would say nothing
    // about the values.
    ASSERT_TRUE(
        reg.OpenKeyReadOnly(QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\spcsadm.EXE")));
    // Value names ignore case as well.
    EXPECT_EQ(reg.ReadString(QStringLiteral("installtype")), QStringLiteral("Server"));
    EXPECT_EQ(reg.ReadString(QStringLiteral("Missing"), QStringLiteral("d")), QStringLiteral("d"));
    EXPECT_TRUE(reg.ValueExists(QStringLiteral("AdkDll")));
    // Moves the lookups to another root, where the fixture has no Software key although the
    // earlier root has one.
    reg.SetRootKey(QString::fromLatin1(win::HKEY_CURRENT_USER));
    EXPECT_FALSE(reg.KeyExists(QStringLiteral("\\Software")));
}
