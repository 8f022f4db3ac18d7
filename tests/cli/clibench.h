// velkor-cli run as a program beside velkor-sim, for the end-to-end tests.
#pragma once

#include "simprocess.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// A fresh configuration folder shared by the simulators and velkor-cli, so
// that COMn means the same port to both.
class Bench {
public:
    Bench() {
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    }

    // Starts velkor-sim on COM<port> with extra arguments; nullptr on failure.
    SimProcess* sim(int port, QStringList args) {
        args << QStringLiteral("--port") << QString::number(port) << QStringLiteral("--seed")
             << QString::number(port);
        sims.push_back(std::make_unique<SimProcess>(args, env));
        QString why;
        if (!sims.back()->waitForLink(&why)) {
            qWarning("%s", qPrintable(why));
            return nullptr;
        }
        return sims.back().get();
    }

    Run cli(const QStringList& args, int timeoutMs = 60'000) const {
        const std::unique_ptr<QProcess> p = start(args);
        return finish(*p, timeoutMs);
    }

    // Starts velkor-cli without waiting for it, for a test that acts on it
    // while it runs (signals it, takes its port away).
    std::unique_ptr<QProcess> start(const QStringList& args) const {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env);
        p->start(QStringLiteral(VELKOR_CLI_EXE), args);
        return p;
    }

    static Run finish(QProcess& p, int timeoutMs = 60'000) {
        Run run;
        if (!p.waitForFinished(timeoutMs)) {
            p.kill();
            p.waitForFinished();
            run.err = QStringLiteral("timed out");
            return run;
        }
        run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        run.out = QString::fromLocal8Bit(p.readAllStandardOutput());
        run.err = QString::fromLocal8Bit(p.readAllStandardError());
        return run;
    }

    QTemporaryDir config;
    QProcessEnvironment env;
    std::vector<std::unique_ptr<SimProcess>> sims;
};

inline QString describe(const Run& r) {
    return QStringLiteral("exit %1\nstdout:\n%2\nstderr:\n%3").arg(r.exitCode).arg(r.out, r.err);
}
