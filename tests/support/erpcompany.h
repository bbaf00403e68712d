#pragma once
// ERP companies of the simulated ERP for the tests of the database component
// and the table datasets: one installation made by erpsim per test process,
// and for each test a company of its own, copied from a demo company that
// erpsim made once.
#include "erp/adkdatabase.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

namespace erptest {

struct Installation {
    QString root;
    QString registry;      // the registry stand-in file erpsim wrote
    QString programFolder; // holds libadk.so
    QString commonFiles;
    QString demoCompany; // the company copied for each test
};

// Exit code of build/bin/erpsim with the arguments (registry: the
// installation's); -1 when it could not run (kvltest::runErpSim).
int runErpSim(const QStringList &args, const QString &registry);

// Made on first use; fails the test (returns null) when erpsim cannot make it.
const Installation *installation();

// A new company folder holding a copy of the demo company.
QString newCompany();

// Sets a key of the company's Ftg.ini (the simulator's test hooks live in
// section "Simulator").
void setFtgValue(const QString &company, const QString &section, const QString &key, const QString &value);

// A test on its own company, with the registry pointing at the installation
// and the dialog service answering without a window.
class ErpTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A database on the test's company, not connected.
    std::unique_ptr<TAdkDatabase> makeDatabase() const;

    QString company;

private:
    QByteArray m_oldRegistry;
    bool m_hadRegistry = false;
};

} // namespace erptest
