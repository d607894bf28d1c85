#pragma once
// What the browser page's files and its view share: which schemes the engine shows, and the view
// a page is shown in. Private to webpanels.
#include <QString>
#include <QStringList>
#include <QWebEngineView>

#include "webpanels/AppScheme.h"

namespace qv::webpanels::browser {

inline QWidget* viewOf(QWebEnginePage* page) { return QWebEngineView::forPage(page); }

// Schemes the engine shows itself (or refuses itself); any other belongs to a program outside.
inline bool isExternalScheme(const QString& scheme) {
    static const QStringList engineSchemes = {
        QStringLiteral("http"),        QStringLiteral("https"),       QStringLiteral("ws"),
        QStringLiteral("wss"),         QStringLiteral("ftp"),         QStringLiteral("file"),
        QStringLiteral("data"),        QStringLiteral("blob"),        QStringLiteral("about"),
        QStringLiteral("javascript"),  QStringLiteral("view-source"), QStringLiteral("filesystem"),
        QStringLiteral("chrome"),      QStringLiteral("chrome-error"), QStringLiteral("devtools"),
        QStringLiteral("qrc"),         QString::fromLatin1(appSchemeName)};
    return !scheme.isEmpty() && !engineSchemes.contains(scheme.toLower());
}

inline bool isWebScheme(const QString& scheme) {
    return scheme.compare(QLatin1String("http"), Qt::CaseInsensitive) == 0 ||
           scheme.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}


}  // namespace qv::webpanels::browser
