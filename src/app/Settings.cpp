#include "app/Settings.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

#include "state/Failures.h"
#include "state/QtPrint.h"
#include "util/NewFile.h"
#include "util/RegularFile.h"

namespace qv::app {

namespace {

// Binary values are kept as {"base64": "..."} so they read back as bytes, not as text.
constexpr const char* kBytesKey = "base64";

// The cause of the last write of settings that failed (on the thread that syncs them).
thread_local QString lastWriteFailure;

bool readJson(QIODevice& device, QSettings::SettingsMap& map) {
    const QByteArray data = device.readAll();
    if (data.trimmed().isEmpty()) return true;
    QJsonParseError error;
    QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    if (!doc.isObject()) return false;
    const QJsonObject root = doc.object();
    for (auto it = root.begin(); it != root.end(); ++it) {
        const QJsonValue v = it.value();
        if (v.isObject() && v.toObject().size() == 1 && v.toObject().contains(kBytesKey))
            map.insert(it.key(), QByteArray::fromBase64(v.toObject().value(kBytesKey).toString().toLatin1()));
        else
            map.insert(it.key(), v.toVariant());
    }
    return true;
}

bool writeJson(QIODevice& device, const QSettings::SettingsMap& map) {
    QJsonObject root;
    for (auto it = map.begin(); it != map.end(); ++it) {
        const QVariant& v = it.value();
        if (v.typeId() == QMetaType::QByteArray)
            root.insert(it.key(), QJsonObject{{kBytesKey, QString::fromLatin1(v.toByteArray().toBase64())}});
        else
            root.insert(it.key(), QJsonValue::fromVariant(v));
    }
    const QByteArray data = QJsonDocument(root).toJson();
    // Through the descriptor where there is one: a refusal names its cause for syncSettings.
    auto* file = qobject_cast<QFileDevice*>(&device);
    if (!file || file->handle() < 0) return device.write(data) == data.size();
    const int failure = util::writeAll(file->handle(), data.constData(), size_t(data.size()));
    if (failure != 0) lastWriteFailure = QString::fromLocal8Bit(std::strerror(failure));
    return failure == 0;
}

// Why the settings at `path` could not be written where the write itself did not say (the lock
// file beside them failed first): what the folder answers to a new file of a page in it (made and
// removed at once), else the file's own refusal.
QString refusalOf(const QString& path) {
    const std::string encoded = QFile::encodeName(path).toStdString();
    std::string probe;
    int failure = 0;
    if (const util::UniqueFd fd = util::createHiddenBeside(encoded, ".probe-", &probe, &failure); fd.valid()) {
        static const char page[4096] = {};
        failure = util::writeAll(fd.get(), page, sizeof page);
        util::removeIfFileAt(fd.get(), probe);
    }
    if (failure != 0) return QString::fromLocal8Bit(std::strerror(failure));
    if (::access(encoded.c_str(), W_OK) != 0 && errno != ENOENT) return QString::fromLocal8Bit(std::strerror(errno));
    return {};
}

}  // namespace

QSettings::Format jsonSettingsFormat() {
    static const QSettings::Format format = QSettings::registerFormat("json", readJson, writeJson);
    return format;
}

QString setAsideUnreadableSettings(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink()) return {};
    bool readable = false;
    // A FIFO, socket or device in its place is never opened for reading, which could wait for ever.
    util::RegularFile opened = util::openRegularFile(QFile::encodeName(path).toStdString());
    QFile file;
    if (opened.opened() && file.open(opened.fd.release(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        QSettings::SettingsMap map;
        readable = readJson(file, map);
    }
    if (readable) return {};
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = QStringLiteral("%1.unreadable-%2").arg(path, stamp);
    for (int n = 2; QFileInfo::exists(aside); ++n) aside = QStringLiteral("%1.unreadable-%2-%3").arg(path, stamp).arg(n);
    if (!QDir().rename(path, aside)) {
        app::reportFailure(QStringLiteral("The settings cannot be read and could not be moved aside:"), path,
                           QStringLiteral("the program starts without them and will not write over them"));
        return {};
    }
    app::reportFailure(QStringLiteral("The settings could not be read; they were kept as:"), aside,
                       QStringLiteral("the program starts with new settings"));
    return aside;
}

QString userSettingsPath() {
    // Where QSettings keeps a user's settings of this format on this desktop, named without making
    // one: a QSettings reads its file, and the organisation's and the system's beside it, as it is
    // made, and a FIFO among them would hold the start before any check.
    QString organization = QCoreApplication::organizationName();
    if (organization.isEmpty()) organization = QStringLiteral("Unknown Organization");
    return QStringLiteral("%1/%2/%3.json")
        .arg(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation), organization,
             QCoreApplication::applicationName());
}

std::unique_ptr<QSettings> openUserSettings() { return openSettingsFile(userSettingsPath()); }

std::unique_ptr<QSettings> openSettingsFile(const QString& path) {
    setAsideUnreadableSettings(path);
    auto settings = std::make_unique<QSettings>(path, jsonSettingsFormat());
    if (QFileInfo::exists(path) && settings->status() != QSettings::NoError)
        return std::make_unique<QSettings>(QString(), jsonSettingsFormat());
    return settings;
}

bool syncSettings(QSettings& settings) {
    lastWriteFailure.clear();
    settings.sync();
    if (settings.status() == QSettings::NoError) return true;
    const QString what = QStringLiteral("Failed writing settings:");
    QString why = settings.status() == QSettings::AccessError ? QStringLiteral("the file cannot be written")
                                                               : QStringLiteral("the file is not in a readable form");
    if (settings.status() == QSettings::AccessError) {
        const QString cause = lastWriteFailure.isEmpty() ? refusalOf(settings.fileName()) : lastWriteFailure;
        if (!cause.isEmpty()) why += QStringLiteral(": ") + cause;
    }
    // Every later write to the file fails the same way (a read-only folder fails at each launch
    // and each change): each failure is printed, the window says it once a run.
    util::printLine(what, settings.fileName(), why);
    static QSet<QString> told;
    if (!told.contains(settings.fileName())) {
        told.insert(settings.fileName());
        app::showFailure(what, settings.fileName(), why);
    }
    return false;
}

}  // namespace qv::app
