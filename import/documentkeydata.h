#pragma once
// What a key's entry in the document key store records of its record, as
// text: name=value pairs joined by '&', each value percent-encoded. A run
// writes it before it creates the record; the next run reads it back to
// tell whether that record went into the ERP.
//
// The evidence of an intent (an armed entry):
//   v=2         the form below (an entry without it is from an earlier version)
//   hw=N        the highest ERP number of the kind, digits only, when the key
//               was reserved: a record the ERP numbered after it has a higher one
//   nr=N        the number the file gave the record (the ERP gives none then)
//   h<i>=text   head field i as the file gave it
//   rows=N      the rows the record was written with
//   r<n>.<i>=t  field i of row n (from 0): article, quantity, price, text,
//               as far as the file gave them
// The entry of a written record keeps f<i>=text: the fields that tell it
// apart from another record under the same number (its customer).
#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

namespace keydata {

// The one percent-encoding of the store's texts, the entries' data (above)
// and the fields of its journals' lines: the text's UTF-8, each byte that
// is not kept written as %XX (upper-case hex).
enum class Keep {
    Unreserved,       // letters, digits, '-', '.', '_' and '~' (an entry's data)
    AllButSeparators, // all but '%', tab and line ends (a journal's field)
};
QByteArray escape(const QString &text, Keep keep);
// The same, appended to out.
void appendEscaped(QByteArray &out, QStringView text, Keep keep);
// The text back (%XX decoded, then UTF-8). ok (when given) is false for
// Unreserved text that holds anything but printable ASCII or does not
// decode to UTF-8; a journal's field is taken as it decodes.
QString unescape(QByteArrayView bytes, Keep keep, bool *ok = nullptr);

using EntryData = QList<QPair<QString, QString>>;

QString encode(const EntryData &data);
// Names that are not plain (letters, digits, '.'), a part without '=' and
// values that are not percent-encoded UTF-8 are passed over.
QHash<QString, QString> decode(const QString &text);

// A whole number of up to 18 digits, or -1.
qint64 digitsNumber(const QString &text);

// The head fields (h<i>) and the rows (r<n>.<i>) of an intent, read back.
struct Evidence {
    bool current = false; // written in the form above
    qint64 highest = -1;  // hw; -1: none kept (no record of the kind then)
    QString given;        // nr
    QList<QPair<int, QString>> head;
    int rows = -1;
    QList<QList<QPair<int, QString>>> rowFields; // rows entries, each row's fields
};
Evidence evidence(const QHash<QString, QString> &data);

} // namespace keydata
