#include "agent.h"
#include "command_line.h"
#include "main_window.h"
#include "self_check.h"
#include "signal_handler.h"
#include "tray_icon.h"
#include "window_manager.h"

#include "printing/cups_connection.h"

#include <QApplication>
#include <QGuiApplication>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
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

int runHeadless(int argc, char** argv, const runtime::Settings& settings) {
    // No screen is needed, but printing and image decoding want a GUI application object.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication application(argc, argv);
    host::SignalHandler signalHandler;
    host::Agent agent(settings);
    signalHandler.setOnStop([&agent] { agent.stopHandingOverPrints(); });
    if (!agent.start()) {
        return 1;
    }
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
    signalHandler.setOnStop([&agent] { agent.stopHandingOverPrints(); });
    const host::WindowManager windowManager(&window, host::WindowManager::instanceName());
    const host::TrayIcon trayIcon(&window);
    if (!agent.start()) {
        std::fputs("The dashboard could not be shown\n", stderr);
        return 1;
    }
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
    // Before any thread talks to the scheduler.
    printing::setSchedulerTimeout(std::chrono::milliseconds(commandLine.settings.cupsTimeoutMs));
    return commandLine.settings.headless ? runHeadless(argc, argv, commandLine.settings)
                                         : runWithWindow(argc, argv, commandLine.settings);
}
