#pragma once
// Runs one of the full-disk probes and reads what it reports: a JSON object a line, each naming its
// case. The probe exits 77 with its reason where the machine cannot give it a small disk.
#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QStringList>

namespace qv::test {

struct ProbeReport {
    bool ended = false;  // the probe ended by itself within its time
    int exitCode = -1;
    QByteArray output;
    QMap<QString, QJsonObject> cases;
};

inline ProbeReport runFullDiskProbe(const QString& program, const QStringList& arguments, int timeoutMs) {
    ProbeReport report;
    QProcess probe;
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    probe.start(program, arguments);
    report.ended = probe.waitForFinished(timeoutMs) && probe.exitStatus() == QProcess::NormalExit;
    report.exitCode = probe.exitCode();
    report.output = probe.readAllStandardOutput();
    for (const QByteArray& line : report.output.split('\n'))
        if (line.startsWith('{')) {
            const QJsonObject c = QJsonDocument::fromJson(line).object();
            report.cases.insert(c.value("case").toString(), c);
        }
    return report;
}

}  // namespace qv::test
