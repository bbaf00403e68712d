// The script API against the user's reference: the operations that the
// tables of docs/scripting.md list under "The program's operations" are
// exactly those the program's script host registers, and each one takes the
// documented arguments, refuses other ones and gives the documented result,
// as a script compiled by that host sees it.
#include "automation/enginescripthandler.h"
#include "platform/script/declaration.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

namespace {

// The declarations of the first column of the reference's tables, trimmed,
// in the order they are listed.
QStringList documentedDeclarations()
{
    QFile file(QStringLiteral(KVL_TEST_SOURCE_DIR "/docs/scripting.md"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString doc = QString::fromUtf8(file.readAll());
    const qsizetype from = doc.indexOf(QLatin1String("\n## The program's operations\n"));
    if (from < 0)
        return {};
    const qsizetype to = doc.indexOf(QLatin1String("\n## "), from + 1);
    const QString section = doc.mid(from, to < 0 ? -1 : to - from);
    static const QRegularExpression code(QStringLiteral("`([^`]*)`"));
    QStringList out;
    for (const QString &line : section.split(QLatin1Char('\n'))) {
        if (!line.startsWith(QLatin1String("| `")))
            continue;
        // A cell may list several, "`a` / `b`".
        const QString cell = line.mid(2, line.indexOf(QLatin1String(" | "), 2) - 2);
        for (auto it = code.globalMatch(cell); it.hasNext();) {
            const QString text = it.next().captured(1).trimmed();
            if (text.startsWith(QLatin1String("procedure ")) || text.startsWith(QLatin1String("function ")))
                out << text;
        }
    }
    return out;
}

// A type that a value of the given one cannot be passed or stored as.
QString otherType(const QString &type)
{
    return type.compare(QLatin1String("TStringList"), Qt::CaseInsensitive) == 0 ? QStringLiteral("Integer")
                                                                                : QStringLiteral("TStringList");
}

// Scripts that call one documented operation. For each parameter k they
// declare a variable vk and a function ek (a value, not a variable) of the
// documented type and a variable xk of another type; r has the result type
// (Integer for a procedure) and x another type.
class CallOf {
public:
    explicit CallOf(const script::Declaration &d) : m_d(d) {}

    // What the reference says to pass: a variable for a var parameter, a
    // value for the others.
    QStringList documentedArgs() const
    {
        QStringList args;
        for (size_t k = 0; k < m_d.params.size(); ++k)
            args << (m_d.params[k].mode == script::ParamDecl::Mode::Var ? QStringLiteral("v%1") : QStringLiteral("e%1"))
                        .arg(k);
        return args;
    }

    // "target := Name(args)", or the call alone when target is empty.
    QString script(const QStringList &args, const QString &target = QString()) const
    {
        const QString result = m_d.isFunction() ? m_d.resultType : QStringLiteral("Integer");
        QString s = QStringLiteral("var r: %1; x: %2;\n").arg(result, otherType(result));
        QString functions;
        for (size_t k = 0; k < m_d.params.size(); ++k) {
            const QString &type = m_d.params[k].typeName;
            s += QStringLiteral("  v%1: %2; x%1: %3;\n").arg(k).arg(type, otherType(type));
            functions += QStringLiteral("function e%1: %2; begin end;\n").arg(k).arg(type);
        }
        QString call = m_d.name;
        if (!args.isEmpty())
            call += QLatin1Char('(') + args.join(QStringLiteral(", ")) + QLatin1Char(')');
        if (!target.isEmpty())
            call = target + QStringLiteral(" := ") + call;
        return s + functions + QStringLiteral("begin\n  ") + call + QStringLiteral(";\nend.\n");
    }

private:
    const script::Declaration &m_d;
};

class ScriptApiReference : public ::testing::Test {
protected:
    // Compiled by the program's own script host, which registers the API.
    bool compiles(const QString &source)
    {
        host.Engine().setScript(source);
        return host.Compile();
    }
    std::string messages() const { return host.CompilerMessages().join(QLatin1Char('\n')).toStdString(); }

    TEngineScriptHandler host;
};

TEST_F(ScriptApiReference, ListsExactlyTheRegisteredOperations)
{
    const QStringList documented = documentedDeclarations();
    ASSERT_FALSE(documented.isEmpty()) << "no declarations found in docs/scripting.md";
    EXPECT_EQ(QSet<QString>(documented.begin(), documented.end()).size(), documented.size())
        << "an operation is listed twice";
    // The script editor's reference list shows what was registered.
    ASSERT_TRUE(compiles(QStringLiteral("begin end."))) << messages();
    const QStringList &registered = host.registredMethods();
    const QSet<QString> registeredSet(registered.begin(), registered.end());
    const QSet<QString> documentedSet(documented.begin(), documented.end());
    EXPECT_EQ(registered.size(), registeredSet.size());
    for (const QString &text : registeredSet - documentedSet)
        ADD_FAILURE() << "registered but not in the reference: " << text.toStdString();
    for (const QString &text : documentedSet - registeredSet)
        ADD_FAILURE() << "in the reference but not registered: " << text.toStdString();
}

TEST_F(ScriptApiReference, EachOperationTakesTheDocumentedArgumentsAndNoOthers)
{
    const QStringList documented = documentedDeclarations();
    ASSERT_FALSE(documented.isEmpty());
    for (const QString &text : documented) {
        SCOPED_TRACE(text.toStdString());
        QString error;
        const std::optional<script::Declaration> d = script::Declaration::parse(text, &error);
        ASSERT_TRUE(d.has_value()) << error.toStdString();
        const CallOf call(*d);
        const QStringList args = call.documentedArgs();

        // A function's result is stored in a variable of its documented type.
        const QString target = d->isFunction() ? QStringLiteral("r") : QString();
        const QString asDocumented = call.script(args, target);
        EXPECT_TRUE(compiles(asDocumented)) << asDocumented.toStdString() << messages();

        // The refusals: each script differs from the one above in one place.
        std::vector<QString> refused;
        // A procedure gives no value; a function's result is of its type.
        refused.push_back(call.script(args, d->isFunction() ? QStringLiteral("x") : QStringLiteral("r")));
        refused.push_back(call.script(args + QStringList{QStringLiteral("0")}, target));
        if (!args.isEmpty())
            refused.push_back(call.script(args.mid(0, args.size() - 1), target));
        for (qsizetype k = 0; k < args.size(); ++k) {
            QStringList wrong = args;
            wrong[k] = QStringLiteral("x%1").arg(k);
            refused.push_back(call.script(wrong, target));
            // A var parameter takes a variable, never a value.
            if (d->params[size_t(k)].mode == script::ParamDecl::Mode::Var) {
                wrong[k] = QStringLiteral("e%1").arg(k);
                refused.push_back(call.script(wrong, target));
            }
        }
        for (const QString &source : refused)
            EXPECT_FALSE(compiles(source)) << "compiled:\n" << source.toStdString();
    }
}

} // namespace
