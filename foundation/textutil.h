#pragma once
// Text utilities: one field of a delimited text, and the backslash escapes
// that keep memo texts on one line in settings and table files.
#include <QString>

// Field `index` (0-based) of `text`, fields being separated by any of the
// characters in `delimiters`. Two delimiters in a row enclose an empty field,
// a trailing delimiter is followed by an empty field. Empty when the text has
// fewer fields or the index is negative. Only characters of the single-byte
// range (codes 0 to 255) act as delimiters.
QString ExtractDelimitedField(const QString &text, const QString &delimiters, int index);

// Escapes bell, backspace, tab, line feed, vertical tab, form feed, carriage
// return, escape, double quote and backslash as \a \b \t \n \v \f \r \e \" and
// \\ ; every other character is written unchanged. The result holds no line
// break. This form is stored in settings and table files.
QString EscapeControlChars(const QString &text);

// Reverses EscapeControlChars. A backslash followed by anything that is not
// one of the ten escapes (or a backslash at the end) is kept as it stands.
QString UnescapeControlChars(const QString &text);
