/*
 * Installs the printing channel once launching ends, and accepts secure state restoration.
 */
#include "app_delegate.h"

#include "print_service/printing_channel.h"

namespace host {

void AppDelegate::launchFinished() {
    installPrintingChannel();
}

bool AppDelegate::supportsSecureStateRestoration() {
    return true;
}

} // namespace host
