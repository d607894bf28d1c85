#pragma once
// Scripts a test runs in a web page, and where a page is, for a failure that waited on one.
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineScript>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "support/Processes.h"
#include "support/QtWait.h"
#include "webpanels/LoadDeadline.h"

namespace qv::test {

// Where the page is and whether its renderer runs.
inline std::string pageWhere(QWebEnginePage* page) {
    return "the page shows " + page->url().toString().toStdString() + ", " + rendererState(page->renderProcessPid());
}

// The script's answer, waited for as long as a page's load may go without anything arriving. None
// where the page moved on to another document before it answered (a poll while a link is
// followed): the engine drops a question together with the document it was asked of, so a poller
// asks again, and a test that needs the value fails on its own check. A question the page keeps
// without moving on is a failure, which says where the page is, and `more` adds to that.
inline QVariant evaluate(QWebEnginePage* page, const QString& script, const std::function<std::string()>& more = {},
                         quint32 world = QWebEngineScript::MainWorld) {
    auto result = std::make_shared<std::optional<QVariant>>();
    int moves = 0;
    const QMetaObject::Connection urlMoves = QObject::connect(page, &QWebEnginePage::urlChanged, [&] { ++moves; });
    const QMetaObject::Connection rendererMoves =
        QObject::connect(page, &QWebEnginePage::renderProcessPidChanged, [&] { ++moves; });
    page->runJavaScript(script, world, [result](const QVariant& v) { *result = v; });
    // After a move the page is asked again: a renderer answers in the order asked, so where that
    // answer comes first, the document asked first is gone and will not answer.
    int movesAsked = 0;
    auto askedAfterMove = std::make_shared<bool>(false);
    const bool settled = waitUntil(
        [&] {
            if (result->has_value() || *askedAfterMove) return true;
            if (moves > movesAsked) {
                movesAsked = moves;
                askedAfterMove = std::make_shared<bool>(false);
                page->runJavaScript(QStringLiteral("0"), world,
                                    [answered = askedAfterMove](const QVariant&) { *answered = true; });
            }
            return false;
        },
        webpanels::LoadDeadline::defaultMs);
    QObject::disconnect(urlMoves);
    QObject::disconnect(rendererMoves);
    EXPECT_TRUE(settled) << script.toStdString() << " was not answered: " << pageWhere(page)
                         << (more ? "; " + more() : std::string());
    return result->value_or(QVariant());
}

}  // namespace qv::test
