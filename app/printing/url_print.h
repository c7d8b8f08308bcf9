#pragma once

#include "print_service/print_service.h"

#include <QCoroTask>
#include <QString>

namespace app {

/// The time limit and size cap of a download (see the settings downloadTimeoutMs, maxBodyBytes).
struct DownloadLimits {
    int timeoutMs = 60000;
    qint64 maxBytes = qint64{64} * 1024 * 1024;
};

/// Downloads an image (http and https only, redirects included; within `limits`) and prints it as
/// `job` says, under the job name "Remote Print: " and the URL's last part; a download that starts
/// with "%PDF-" is printed as a PDF on the job's paper. A bad URL or a failed download is
/// DownloadFailed with why; the rest is the print's own result.
[[nodiscard]] QCoro::Task<printing::Result<printing::PrintReceipt>>
printFromUrl(printing::PrintService& service, DownloadLimits limits, QString url, printing::ImageJob job);

} // namespace app
