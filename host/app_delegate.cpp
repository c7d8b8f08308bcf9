#include "app_delegate.h"

#include "host/print_service/printing_channel.h"

namespace host {

void AppDelegate::applicationDidFinishLaunching() {
    installPrintingChannel();
}

bool AppDelegate::applicationSupportsSecureRestorableState() {
    return true;
}

} // namespace host
