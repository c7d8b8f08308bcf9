#pragma once

#include "app/dashboard/app_provider.h"

#include <QString>

namespace app {

/// Test-only, started when TOLVANE_SCREENSHOT_DIR names a folder: once the server has reported and
/// the first printer load has ended, the window is shown at each size with each tab selected,
/// saved as <dir>/<tab>-<width>x<height>.png, and the program quits. The screenshot test drives it.
void startScreenshotRun(AppProvider* provider, const QString& directory);

} // namespace app
