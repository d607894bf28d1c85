#pragma once
// A real sound server (PulseAudio) private to one test: its runtime folder, socket and settings in
// a temporary folder, two null sinks ("one" and "two") whose monitors are microphones, and this
// process pointed at it (PULSE_SERVER) for as long as it lives. Its microphones keep their own
// clock, as every microphone a teacher plugs in does, which a synthetic one does not.
//
// A test that cannot start it fails (error() says why); it never skips. kill() ends the server
// at once, as a sound server that crashes or is stopped does. Runs as root too (CI does): the
// server then warns that it is not meant to, and works.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "support/ScopedEnv.h"

namespace qv::test {

class SoundServer {
public:
    SoundServer() {
        if (!folder_.isValid()) {
            error_ = QStringLiteral("no temporary folder");
            return;
        }
        const QString runtime = folder_.path() + QStringLiteral("/pulse");
        QDir().mkpath(runtime);
        socket_ = runtime + QStringLiteral("/native");
        // Clients never start a server of their own when this one is gone.
        const QString clientConf = folder_.path() + QStringLiteral("/client.conf");
        QFile conf(clientConf);
        if (conf.open(QIODevice::WriteOnly)) conf.write("autospawn = no\n");
        conf.close();
        env_.push_back(std::make_unique<ScopedEnv>("PULSE_SERVER", ("unix:" + socket_).toUtf8()));
        env_.push_back(std::make_unique<ScopedEnv>("PULSE_CLIENTCONFIG", clientConf.toUtf8()));

        const QByteArray log = (folder_.path() + QStringLiteral("/server.log")).toUtf8();
        const QByteArray protocol = "module-native-protocol-unix auth-anonymous=1 socket=" + socket_.toUtf8();
        // Its settings, state and runtime files in the private folder; all made before the fork,
        // as the child may only call what is safe between fork and exec.
        std::vector<QByteArray> environment;
        const QByteArray own[] = {"HOME=" + folder_.path().toUtf8(), "XDG_RUNTIME_DIR=" + folder_.path().toUtf8(),
                                  "XDG_CONFIG_HOME=" + folder_.path().toUtf8(), "PULSE_RUNTIME_PATH=" + runtime.toUtf8(),
                                  "PULSE_STATE_PATH=" + runtime.toUtf8()};
        for (char** e = environ; *e; ++e) {
            const QByteArray entry(*e);
            bool replaced = false;
            for (const QByteArray& mine : own) replaced = replaced || entry.startsWith(mine.left(mine.indexOf('=') + 1));
            if (!replaced && !entry.startsWith("PULSE_SERVER=")) environment.push_back(entry);
        }
        for (const QByteArray& mine : own) environment.push_back(mine);
        std::vector<char*> envp;
        for (QByteArray& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        const char* argv[] = {"pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1", "--use-pid-file=no",
                              "--disable-shm=yes", "--log-target=stderr", "-L", protocol.constData(), "-L",
                              "module-null-sink sink_name=one", "-L", "module-null-sink sink_name=two", nullptr};
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            const int out = ::open(log.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (out >= 0) {
                ::dup2(out, STDOUT_FILENO);
                ::dup2(out, STDERR_FILENO);
            }
            ::execvpe("pulseaudio", const_cast<char* const*>(argv), envp.data());
            ::_exit(127);
        }
        if (pid_ < 0) {
            error_ = QStringLiteral("fork failed: ") + QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        // Ready once its socket takes connections; a server that ends first says why in its log.
        QElapsedTimer waited;
        waited.start();
        while (!accepts()) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                error_ = QStringLiteral("pulseaudio ended at start (status %1): ").arg(status) + logText();
                return;
            }
            if (waited.elapsed() > 60000) {
                error_ = QStringLiteral("pulseaudio did not take connections within 60 s: ") + logText();
                kill();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~SoundServer() { kill(); }
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    // Empty when the server runs and takes connections.
    const QString& error() const { return error_; }

    // Ends the server (its whole process group) at once, and waits until it is gone.
    void kill() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    // Writes a list of synthetic devices to `path`: a plain webcam of `width` x `height` and two
    // microphones that are this server's, "Desk Microphone" (sink one) and "Headset Microphone"
    // (sink two). False when it cannot be written.
    static bool writeDevices(const QString& path, int width, int height) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) return false;
        const QString wave = QStringLiteral("sine ! fakesink pulsesrc device=%1.monitor");
        const QByteArray text =
            QStringLiteral(R"({"cameras": [{"name": "Plain USB Webcam", "uniqueID": "synthetic:/dev/video2:046d0825",
  "pattern": "ball", "formats": [{"subtype": "420v", "width": %1, "height": %2, "frameRates": [[30, 30]]}]}],
 "microphones": [{"name": "Desk Microphone", "uniqueID": "pulse:one", "wave": "%3"},
                 {"name": "Headset Microphone", "uniqueID": "pulse:two", "wave": "%4"}]})")
                .arg(width)
                .arg(height)
                .arg(wave.arg(QLatin1String("one")), wave.arg(QLatin1String("two")))
                .toUtf8();
        return file.write(text) == text.size();
    }

private:
    bool accepts() const {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = socket_.toUtf8();
        std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
        const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return ok;
    }
    QString logText() const {
        QFile file(folder_.path() + QStringLiteral("/server.log"));
        return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
    }

    QTemporaryDir folder_;
    QString socket_;
    QString error_;
    pid_t pid_ = -1;
    std::vector<std::unique_ptr<ScopedEnv>> env_;
};

}  // namespace qv::test
