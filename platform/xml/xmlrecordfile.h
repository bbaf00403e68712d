#pragma once
// A large XML file read record by record: the file is parsed through once
// when it is opened (refused as XmlDocument::load refuses it), and the
// document keeps only its outline, the document element and its children
// without theirs. The children of one of those elements (a section's
// records) are then read again from the file, one at a time, each a node of
// the outline's document with everything below it: what is held does not
// grow with the file.
//
// The records are exactly the children the whole document would give the
// element (the same parse, the same white-space rule), in their order. The
// file stays open; every byte read again must be the one read at first (a
// hash per block), else the reading raises.
#include "platform/xml/xmldocument.h"
#include "platform/xml/xmlnode.h"

#include <QByteArray>
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace xml {

class XmlRecordFile {
public:
    ~XmlRecordFile();
    XmlRecordFile(const XmlRecordFile &) = delete;
    XmlRecordFile &operator=(const XmlRecordFile &) = delete;

    // Reads the file into `document`: as an outline, giving the record file;
    // or, when the reading through refuses it, whole as document.load() does
    // (raising its XmlParseError, or giving null with the file's bytes in
    // content when the whole parse takes it).
    // onRecord, when given, sees each element record as the reading
    // through meets it, in place as scan() gives it (the index of its
    // parent among the document element's children, the record); what it
    // saw counts only when the record file is given.
    using RecordHook = std::function<void(int, const XmlNode &)>;
    static std::shared_ptr<XmlRecordFile> open(const QString &fileName, XmlDocument &document,
                                               QByteArray *content = nullptr, const RecordHook &onRecord = {});

    // The SHA-256 of the file's bytes.
    QByteArray sha256() const { return m_sha256; }
    // Whether the node is an element of the outline whose children are read
    // from the file.
    bool holds(const XmlNode &node) const { return index(node) >= 0; }
    // Its child count and element-child count in the whole document; -1
    // for a node it does not hold.
    int childCount(const XmlNode &node) const;
    int elementCount(const XmlNode &node) const;

    // The children of one element the file holds, read in order. Each is
    // appended to the element when it is given; the reader leaves it there.
    class Records {
    public:
        ~Records();
        // The next child and its index among the element's children; false
        // at the end. Raises XmlError when the file's bytes changed.
        bool next(XmlNode &child, int &index);

    private:
        friend class XmlRecordFile;
        struct Pass;
        explicit Records(std::unique_ptr<Pass> pass);
        std::unique_ptr<Pass> m_pass;
        std::shared_ptr<std::deque<std::pair<int, XmlNode>>> m_queue; // read, not yet given
        XmlNode m_parent;
        bool m_namespaces = true;
    };
    std::unique_ptr<Records> records(const XmlNode &element) const;
    // The same children handed to fn one at a time as they are read, in
    // place: nothing is copied into the document, and a node given (with
    // everything below it) lives only during its call, so fn only reads it
    // and keeps no node. fn returns false to stop. Raises XmlError when the
    // file's bytes changed.
    void scan(const XmlNode &element, const std::function<bool(const XmlNode &, int)> &fn) const;

private:
    struct Source;
    struct Counts {
        int children = 0;
        int elements = 0;
    };
    XmlRecordFile() = default;
    int index(const XmlNode &node) const;

    std::shared_ptr<Source> m_source;
    XmlNode m_root;               // the outline's document element
    std::vector<XmlNode> m_held;  // the root's children, by index (null: not an element)
    std::vector<Counts> m_counts; // by the same index
    QByteArray m_sha256;
    bool m_preserveWhiteSpace = false;
    bool m_namespaces = true; // an element or attribute of the file uses or declares a namespace
};

} // namespace xml
