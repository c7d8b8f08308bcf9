#include "agent.h"
#include "command_line.h"
#include "main_window.h"
#include "self_check.h"
#include "signal_handler.h"
#include "tray_icon.h"
#include "upgrade_watch.h"
#include "window_manager.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTimer>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

namespace {

// Each HTTP connection holds two descriptors (Qt's for reading, one for writing): lift the soft
// limit, often 1024, towards the hard one so that a thousand callers at once still fit.
void raiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 65536);
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Qt's platform start asks for the runtime folder and warns on the console when XDG_RUNTIME_DIR
// is unset (a user unit without a login session, a container). Give it a private folder of this
// user's, as Qt itself would, so that a plain start says nothing about it; one that exists but is
// not private and this user's own is left to Qt to complain about.
void provideRuntimeDirectory() {
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        return;
    }
    const QByteArray folder =
        QFile::encodeName(QDir::tempPath()) + "/tolvane-runtime-" + QByteArray::number(::getuid());
    if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST) {
        return;
    }
    struct stat status {};
    if (::lstat(folder.constData(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::getuid() &&
        (status.st_mode & 0077) == 0) {
        qputenv("XDG_RUNTIME_DIR", folder);
    }
}

int runHeadless(int argc, char** argv, const runtime::Settings& settings) {
    // No screen is needed, but printing and image decoding want a GUI application object.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    provideRuntimeDirectory();
    QGuiApplication application(argc, argv);
    host::SignalHandler signalHandler;
    host::Agent agent(settings);
    signalHandler.setOnStop([&agent] { agent.beginStopping(); });
    signalHandler.setOpenConnections([&agent] { return agent.openConnections(); });
    if (!agent.start()) {
        return 1;
    }
    // An upgrade or removal replaced the program or its worker under it: end as a signal would,
    // with the status the user unit restarts on, so that the new version serves.
    const host::UpgradeWatch upgradeWatch(host::UpgradeWatch::installationFiles());
    QObject::connect(
        &upgradeWatch, &host::UpgradeWatch::replaced, &signalHandler, [&signalHandler](const QString& file) {
            std::fprintf(
                stderr,
                "%s was replaced or removed (an upgrade?): answering what is under way, then ending with "
                "status %d so that the new version starts\n",
                qPrintable(file), host::kUpgradeExitCode);
            signalHandler.stop(host::kUpgradeExitCode);
        });
    const int status = QCoreApplication::exec();
    agent.stop();
    return status;
}

int runWithWindow(int argc, char** argv, const runtime::Settings& settings) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tolvane"));
    QApplication::setApplicationVersion(QStringLiteral(TOLVANE_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("tolvane"));
    // A second launch brings the running agent's window back instead of failing on its port.
    if (host::WindowManager::raiseRunningInstance()) {
        std::puts("Tolvane is already running; its window was brought to the front.");
        return 0;
    }
    host::SignalHandler signalHandler;
    host::MainWindow window;
    host::Agent agent(settings, window.view());
    signalHandler.setOnStop([&agent] { agent.beginStopping(); });
    signalHandler.setOpenConnections([&agent] { return agent.openConnections(); });
    const host::WindowManager windowManager(&window, host::WindowManager::instanceName());
    const host::TrayIcon trayIcon(&window);
    if (!agent.start()) {
        std::fputs("The dashboard could not be shown\n", stderr);
        return 1;
    }
    // The window keeps serving after an upgrade (a person is looking at it); it says so instead.
    const host::UpgradeWatch upgradeWatch(host::UpgradeWatch::installationFiles());
    QObject::connect(&upgradeWatch, &host::UpgradeWatch::replaced, &agent,
                     [&agent] { agent.announceUpdate(); });
    window.show();
    const int status = QApplication::exec();
    agent.stop();
    return status;
}

} // namespace

int main(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    const host::CommandLine commandLine = host::parseCommandLine(arguments);
    if (commandLine.exitNow) {
        std::fputs(qPrintable(commandLine.output), commandLine.exitCode == 0 ? stdout : stderr);
        return commandLine.exitCode;
    }
    if (commandLine.check) {
        return host::runSelfCheck(argc, argv, commandLine);
    }
    for (const QString& warning : commandLine.warnings) {
        std::fprintf(stderr, "%s\n", qPrintable(warning));
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    raiseDescriptorLimit();
    return commandLine.settings.headless ? runHeadless(argc, argv, commandLine.settings)
                                         : runWithWindow(argc, argv, commandLine.settings);
}
