#pragma once

#include "binary_messenger.h"
#include "settings.h"

#include <QObject>
#include <QUrl>

class QQmlEngine;

namespace runtime {

/// What the engine offers to App's entry. App parents everything that must end at shutdown
/// (the server, the state) to scope(); the engine deletes the scope before it unloads App.
class AppHost {
public:
    virtual ~AppHost() = default;

    virtual BinaryMessenger* messenger() = 0;
    [[nodiscard]] virtual const Settings& settings() const = 0;
    virtual QObject* scope() = 0;
    /// Null when headless: App then starts only what needs no screen.
    virtual QQmlEngine* qmlEngine() = 0;
    /// Shows the QML root; false when headless or when the root fails to load.
    virtual bool showRoot(const QUrl& url) = 0;
};

/// Name of App's exported entry: `extern "C" int tolvaneAppMain(runtime::AppHost*)`, 0 on success.
inline constexpr const char* kAppEntrySymbol = "tolvaneAppMain";
using AppEntry = int (*)(AppHost*);

} // namespace runtime
