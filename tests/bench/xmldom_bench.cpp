// DOM costs of the import and export patterns: walking a section by index
// while writing back attributes and field elements, and saving a large
// export document in ISO-8859-1.
#include "platform/xml/xmldocument.h"

#include <QFile>
#include <benchmark/benchmark.h>

namespace {

// Each record has a key attribute and two field elements, so the attribute and the element written
// back by the walk are new to it.
QByteArray sectionText(int records)
{
    QByteArray text = "<vendrixport><customers>";
    for (int i = 0; i < records; ++i)
        text += "<atKunder key=\"k" + QByteArray::number(i) + "\"><CUSTOMER_NAME>Kund " + QByteArray::number(i)
            + "</CUSTOMER_NAME><CUSTOMER_CITY>Örebro</CUSTOMER_CITY></atKunder>";
    text += "</customers></vendrixport>";
    return text;
}

// Parses the text anew in each iteration, because the walk changes the document; the measured time
// therefore includes the parsing.
void BM_WalkAndWriteBack(benchmark::State &state)
{
    const QByteArray text = sectionText(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        xml::XmlDocument d;
        d.loadXml(text);
        xml::XmlNode section = d.documentElement().firstChildElement(QStringLiteral("customers"));
        // childCount and child(i) are called on each turn on purpose, as this index access is the
        // cost in question. New elements go below the record, not the section, so the count stays
        // the same during the walk.
        for (int i = 0; i < section.childCount(); ++i) {
            xml::XmlNode rec = section.child(i);
            rec.setAttribute(QStringLiteral("vismakey"), QString::number(i));
            rec.addChild(QStringLiteral("CUSTOMER_NUMBER")).setText(QString::number(1000 + i));
        }
        benchmark::DoNotOptimize(section.childCount());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
// Two sizes show how the cost grows. With a linear walk the records per second stay about level;
// if each child(i) searched from the first child, they would fall steeply at 20,000.
BENCHMARK(BM_WalkAndWriteBack)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

// Building and saving are timed together. Each order has 20 fields below its atOrder element, so
// 1,000 orders make 20,000 field elements with text.
void BM_BuildAndSaveIso(benchmark::State &state)
{
    for (auto _ : state) {
        xml::XmlDocument d;
        // The ä in each field's text is one byte in ISO-8859-1 but two in UTF-8, so saving has
        // real conversion to do.
        d.setEncoding(QStringLiteral("ISO-8859-1"));
        xml::XmlNode root = d.createElement(QStringLiteral("vendrixport"));
        d.setDocumentElement(root);
        xml::XmlNode orders = root.addChild(QStringLiteral("orders"));
        for (int i = 0; i < state.range(0); ++i) {
            xml::XmlNode order = orders.addChild(QStringLiteral("order"));
            xml::XmlNode head = order.addChild(QStringLiteral("atOrder"));
            for (int f = 0; f < 20; ++f)
                head.addChild(QStringLiteral("FIELD_%1").arg(f)).setText(QStringLiteral("värde %1").arg(f));
        }
        benchmark::DoNotOptimize(d.saveToBytes().size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BuildAndSaveIso)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace

namespace {
// Documents with rows, walked by index at both levels.
void BM_NestedWalk(benchmark::State &state)
{
    // Built and parsed once, outside the timed loop: the walk only reads, so one document serves
    // all iterations.
    QByteArray text = "<vendrixport><orders>";
    for (int i = 0; i < state.range(0); ++i)
        text += "<order><atOrder key=\"o" + QByteArray::number(i) + "\"/><rows><row/><row/><row/></rows></order>";
    text += "</orders></vendrixport>";
    xml::XmlDocument d;
    d.loadXml(text);
    for (auto _ : state) {
        xml::XmlNode section = d.documentElement().firstChildElement(QStringLiteral("orders"));
        int rows = 0;
        // The two index walks alternate: each order is left for its three rows and then the next
        // order is asked for by number. 20,000 orders give 60,000 rows.
        for (int i = 0; i < section.childCount(); ++i) {
            xml::XmlNode r = section.child(i).firstChildElement(QStringLiteral("rows"));
            for (int j = 0; j < r.childCount(); ++j)
                rows += r.child(j).isElement();
        }
        benchmark::DoNotOptimize(rows);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_NestedWalk)->Arg(20000)->Unit(benchmark::kMillisecond);
} // namespace

namespace {
// Takes the resident memory from the kernel's status text, so it works on Linux only. A line such
// as "VmRSS:   5120 kB" gives 5120; -1 means that the file or the line was not found.
long residentKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// The export's file mode rebuilds its document for every record: a
// 1,000-node subtree removed and built again 2,000 times. Memory must stay
// flat: removed nodes are freed.
void BM_RebuildSubtreeMemory(benchmark::State &state)
{
    for (auto _ : state) {
        xml::XmlDocument d;
        xml::XmlNode root = d.createElement(QStringLiteral("vendrixport"));
        d.setDocumentElement(root);
        const long before = residentKb();
        long afterFirst = 0;
        xml::XmlNode section;
        for (int round = 0; round < 2000; ++round) {
            // In the first round section is still null and there is nothing to remove. Later the
            // old subtree goes before the new one is added, so the document holds one at a time.
            if (!section.isNull())
                root.removeChild(section);
            section = root.addChild(QStringLiteral("orders"));
            // 500 elements with one text node each make the 1,000 nodes of a subtree.
            for (int i = 0; i < 500; ++i)
                section.addChild(QStringLiteral("order")).setText(QStringLiteral("rad"));
            // The baseline is taken after eleven rounds, when the heap has reached its working
            // size, so that start-up growth is not mistaken for a leak. If removed nodes stayed
            // allocated, the 1,989 rounds that follow would add nearly two million of them.
            if (round == 10)
                afterFirst = residentKb();
        }
        // Read while the last subtree is still in the document, as it was at the baseline, so the
        // difference compares equal contents.
        const long after = residentKb();
        state.counters["rss_start_kb"] = double(before);
        state.counters["rss_round10_kb"] = double(afterFirst);
        state.counters["rss_end_kb"] = double(after);
        state.counters["growth_kb"] = double(after - afterFirst);
    }
}
// A single iteration, since a second would start on a heap already grown by the first and
// overwrite the counters.
BENCHMARK(BM_RebuildSubtreeMemory)->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace
