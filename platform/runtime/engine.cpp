#include "engine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>

namespace runtime {

Engine::Engine(Settings settings, QQmlEngine* qmlEngine, ShowRoot showRoot, QObject* parent)
    : QObject(parent)
    , m_settings(std::move(settings))
    , m_qmlEngine(qmlEngine)
    , m_showRoot(std::move(showRoot))
    , m_scope(new QObject(this)) {}

Engine::~Engine() {
    shutdown();
}

QString Engine::appLibraryPath() {
    const QString overridden = qEnvironmentVariable("TOLVANE_APP_LIBRARY");
    if (!overridden.isEmpty()) {
        return overridden;
    }
    // The build tree keeps it in lib/; an installation in its library folder (lib64, multiarch...).
    const QDir programDir(QCoreApplication::applicationDirPath());
    const QString installed =
        programDir.absoluteFilePath(QStringLiteral("../" TOLVANE_INSTALL_LIBDIR "/libtolvane_app.so"));
    if (QFile::exists(installed)) {
        return installed;
    }
    return programDir.absoluteFilePath(QStringLiteral("../lib/libtolvane_app.so"));
}

bool Engine::run() {
    m_library.setFileName(appLibraryPath());
    if (!m_library.load()) {
        m_error = QStringLiteral("Cannot load App: %1").arg(m_library.errorString());
        return false;
    }
    auto entry = reinterpret_cast<AppEntry>(m_library.resolve(kAppEntrySymbol));
    if (entry == nullptr) {
        m_error = QStringLiteral("App has no entry %1").arg(QLatin1String(kAppEntrySymbol));
        return false;
    }
    if (const int status = entry(this); status != 0) {
        m_error = QStringLiteral("App's entry failed with status %1").arg(status);
        return false;
    }
    return true;
}

void Engine::shutdown() {
    // App's objects die before its code could be unloaded; the library itself stays mapped
    // until the process ends, since QML may still hold its types.
    delete m_scope;
    m_scope = nullptr;
}

namespace {
QPointer<Engine> g_headless; // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
} // namespace

Engine* Engine::headless() {
    return g_headless.data();
}

void Engine::setHeadless(Engine* engine) {
    g_headless = engine;
}

bool Engine::showRoot(const QUrl& url) {
    return m_showRoot ? m_showRoot(url) : false;
}

} // namespace runtime
