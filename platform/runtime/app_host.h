#pragma once

#include "connectivity.h"
#include "settings.h"

#include <QObject>
#include <QUrl>

class QQmlEngine;

namespace printing {
class EventDemand;
class PrintService;
} // namespace printing

namespace runtime {

/// What the program's owner hands to App's root: the agent's settings and parts. App parents
/// everything that must end at shutdown (the server, the state) to scope(), which the owner
/// deletes before the parts App uses.
class AppHost {
public:
    virtual ~AppHost() = default;

    /// The print service the routes and the dashboard call; it outlives scope().
    virtual printing::PrintService* printService() = 0;
    [[nodiscard]] virtual const Settings& settings() const = 0;
    [[nodiscard]] virtual const Connectivity& connectivity() const = 0;
    virtual QObject* scope() = 0;
    /// Null when headless: App then starts only what needs no screen.
    virtual QQmlEngine* qmlEngine() = 0;
    /// Shows the QML root; false when headless or when the root fails to load.
    virtual bool showRoot(const QUrl& url) = 0;
    /// Who needs the print system's events (event streams hold it while open); null when the
    /// owner follows them regardless. Outlives scope().
    virtual printing::EventDemand* eventDemand() { return nullptr; }
};

} // namespace runtime
