#pragma once

#include "runtime_export.h"

#include <QObject>

namespace runtime {

/// Base of the host's application delegate. The host calls launchFinished() once, from its main
/// loop, after the main window (if any) is set up and before it is shown.
class RUNTIME_EXPORT ApplicationDelegate : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    /// Launching has finished: the place to install what must be ready before the first frame.
    virtual void launchFinished() {}
    /// Whether restoring the window's saved state is allowed only from data this program wrote.
    virtual bool supportsSecureStateRestoration() { return false; }
};

} // namespace runtime
