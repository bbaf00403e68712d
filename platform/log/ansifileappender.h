#pragma once
// Log files in windows-1252 without iconv.
//
// The framework encodes each buffer it writes through iconv, which costs far
// more than the line itself. The encoder here writes the same bytes from a
// table: every character windows-1252 holds as its byte; one it cannot hold
// (and every ill-formed UTF-8 sequence) stops the encoder, so that the
// framework's writer puts its '?' for it, as it does after iconv; a Unicode
// tag character (U+E0000..U+E007F) is left out, as iconv leaves it out.
//
// The file appenders "AnsiFileAppender" and "AnsiRollingFileAppender" are
// the framework's FileAppender and RollingFileAppender that write with this
// encoder while their Encoding is windows-1252; any other Encoding keeps the
// framework's own encoder.
#include <log4cxx/helpers/charsetencoder.h>

namespace logcfg {

// The encoder (stateless; one instance serves every writer).
log4cxx::helpers::CharsetEncoderPtr windows1252Encoder();

// Makes the two appender classes known to the framework by name. Called
// before a configuration is applied; repeated calls do nothing more.
void registerAnsiAppenders();

} // namespace logcfg
