#include "ui/Fonts.h"

#include "ui/Layout.h"

#include <QCoreApplication>
#include <QDir>
#include <QFont>
#include <QFontDatabase>

namespace kt {

void UseLayoutFonts() {
#if defined(Q_OS_WIN)
    static const bool added = [] {
        const QDir fonts(QCoreApplication::applicationDirPath() + QStringLiteral("/fonts"));
        for (const QString& file : fonts.entryList({QStringLiteral("*.ttf")}, QDir::Files))
            QFontDatabase::addApplicationFont(fonts.filePath(file));
        return true;
    }();
    Q_UNUSED(added);
#endif
    QFont::insertSubstitutions(QString::fromLatin1(layout::kFontFamily),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
}

} // namespace kt
