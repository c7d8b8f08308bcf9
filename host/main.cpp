#include "app_delegate.h"
#include "command_line.h"
#include "main_window.h"
#include "register_plugins.h"
#include "self_check.h"
#include "signal_handler.h"

#include "plugins/window_manager_plugin.h"
#include "print_service/call_admission.h"
#include "printing/cups_connection.h"
#include "runtime/engine.h"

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
    runtime::Engine engine(settings, nullptr, {});
    runtime::Engine::setHeadless(&engine);
    runtime::PluginRegistry registry(engine.messenger(), nullptr, &engine.settings());
    host::registerPlugins(registry);
    host::AppDelegate delegate;
    if (!engine.run()) {
        std::fprintf(stderr, "%s\n", qPrintable(engine.errorString()));
        return 1;
    }
    delegate.applicationDidFinishLaunching();
    const int status = QCoreApplication::exec();
    engine.shutdown();
    return status;
}

int runWithWindow(int argc, char** argv, const runtime::Settings& settings) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tolvane"));
    QApplication::setApplicationVersion(QStringLiteral(TOLVANE_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("tolvane"));
    // A second launch brings the running agent's window back instead of failing on its port.
    if (plugins::WindowManagerPlugin::raiseRunningInstance()) {
        std::puts("Tolvane is already running; its window was brought to the front.");
        return 0;
    }
    host::SignalHandler signalHandler;
    host::AppDelegate delegate;
    auto window = std::make_unique<host::MainWindow>(settings);
    window->awakeFromNib();
    if (!window->contentViewController()->run()) {
        std::fprintf(stderr, "%s\n", qPrintable(window->contentViewController()->engine()->errorString()));
        return 1;
    }
    // Launching ends before the first frame: the dashboard's first printer load, which runs
    // right after that frame, must find the printing channel installed.
    delegate.applicationDidFinishLaunching();
    window->show();
    const int status = QApplication::exec();
    window->contentViewController()->engine()->shutdown();
    window.reset();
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
    host::setCallWaitLimit(std::chrono::milliseconds(commandLine.settings.callWaitTimeoutMs));
    return commandLine.settings.headless ? runHeadless(argc, argv, commandLine.settings)
                                         : runWithWindow(argc, argv, commandLine.settings);
}
