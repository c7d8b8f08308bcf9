#pragma once

#include "runtime/application_delegate.h"

namespace host {

/// The host's application delegate: once launching has finished, it installs the printing channel.
class AppDelegate : public runtime::ApplicationDelegate {
    Q_OBJECT
public:
    using runtime::ApplicationDelegate::ApplicationDelegate;

    void launchFinished() override;
    bool supportsSecureStateRestoration() override;
};

} // namespace host
