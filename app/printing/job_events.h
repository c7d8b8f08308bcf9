#pragma once

#include <QObject>

namespace app {

/// Tells whoever listens (the dashboard) that this agent submitted or cancelled a job. Lives on
/// the GUI thread, like every caller of the printing channel.
class JobEvents : public QObject {
    Q_OBJECT
public:
    static JobEvents* instance();
    void notify() { Q_EMIT jobsChanged(); }

Q_SIGNALS:
    void jobsChanged();
};

} // namespace app
