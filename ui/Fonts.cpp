#include "ui/Fonts.h"

#include "ui/Layout.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QFontDatabase>

namespace kt {

void UseLayoutFonts() {
#if defined(Q_OS_WIN)
    // The fonts beside the program, and the text of dialogs and message boxes in DejaVu Sans at
    // 9 points, as Qt gives it on Linux.
    static const bool added = [] {
        const QDir fonts(QCoreApplication::applicationDirPath() + QStringLiteral("/fonts"));
        for (const QString& file : fonts.entryList({QStringLiteral("*.ttf")}, QDir::Files))
            QFontDatabase::addApplicationFont(fonts.filePath(file));
        QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
        return true;
    }();
    Q_UNUSED(added);
#endif
    QFont::insertSubstitutions(QString::fromLatin1(layout::kFontFamily),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
}

} // namespace kt
