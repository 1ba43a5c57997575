#pragma once
// A reason the system gives for a failure (QFile::errorString(), strerror, FormatMessage), as
// the program's own messages quote it.

#include <QString>

namespace kt {

// `reason` without the blanks and the one full stop at its end. Windows ends its texts with a
// full stop ("Access is denied."), Linux doesn't; the messages that quote a reason put their
// own "." or ")" after it. An ellipsis at the end stays.
QString SystemReason(const QString& reason);

} // namespace kt
