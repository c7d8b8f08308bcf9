#pragma once

#include "runtime_export.h"

#include <QObject>

namespace runtime {

/// Base of the host's application delegate. The host calls applicationDidFinishLaunching once,
/// from its main loop, after the main window is set up.
class RUNTIME_EXPORT ApplicationDelegate : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void applicationDidFinishLaunching() {}
    virtual bool applicationSupportsSecureRestorableState() { return false; }
};

} // namespace runtime
