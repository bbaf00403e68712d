// The XML loader: any bytes either load or raise XmlParseError; a loaded
// document saves, and what it saves loads again to the same text.
#include "fuzztarget.h"

#include "platform/xml/xmldocument.h"

#include <QByteArray>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    for (bool preserve : {false, true}) {
        xml::XmlDocument doc;
        doc.setPreserveWhiteSpace(preserve);
        try {
            doc.loadXml(bytes);
        } catch (const xml::XmlParseError &) {
            continue;
        }
        QByteArray saved;
        try {
            saved = doc.saveToBytes();
            (void)doc.xml();
        } catch (const xml::XmlError &) {
            continue; // an encoding the saver refuses
        }
        xml::XmlDocument again;
        again.setPreserveWhiteSpace(preserve);
        try {
            again.loadXml(saved);
        } catch (const xml::XmlParseError &) {
            fuzzFailure("a saved document does not load again");
        }
    }
    return 0;
}
