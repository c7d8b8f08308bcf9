#include "url_print.h"

#include "app/printing/download.h"
#include "printing/page_ranges.h"

#include <QPointer>
#include <QUrl>

#include <utility>

namespace app {

namespace {

printing::Error refused(const QString& message) {
    return {printing::ErrorCode::DownloadFailed, message};
}

} // namespace

QCoro::Task<printing::Result<printing::PrintReceipt>> printFromUrl(printing::PrintService& service,
                                                                   DownloadLimits limits, QString urlText,
                                                                   printing::ImageJob job) {
    // Errors quote the caller's URL once, and at most 200 characters of it.
    const QUrl url(urlText, QUrl::StrictMode);
    if (!url.isValid() && !url.errorString().isEmpty()) {
        // Qt's own text repeats the whole URL after the reason ("; source was ..."): the reason only.
        const QString reason = url.errorString().section(QStringLiteral("; source was"), 0, 0);
        co_return refused(QStringLiteral("Invalid URL '%1': %2")
                              .arg(printing::quotedInput(urlText), printing::quotedInput(reason)));
    }
    if (url.scheme().isEmpty()) {
        co_return refused(
            QStringLiteral("Invalid URL: '%1' has no scheme").arg(printing::quotedInput(urlText)));
    }
    if (!isWebScheme(url.scheme())) {
        co_return refused(
            QStringLiteral("Unsupported URL scheme: %1").arg(printing::quotedInput(url.scheme())));
    }
    if (url.host().isEmpty()) {
        co_return refused(QStringLiteral("No host specified in URL: %1").arg(printing::quotedInput(urlText)));
    }
    // The service may go while the download runs (the agent stopping).
    const QPointer<printing::PrintService> guarded(&service);
    Download fetched = co_await download(url, limits.timeoutMs, limits.maxBytes);
    if (!fetched.error.isEmpty()) {
        co_return refused(fetched.error);
    }
    if (!guarded) {
        co_return printing::Error{printing::ErrorCode::ShuttingDown,
                                  QStringLiteral("The agent is shutting down")};
    }
    job.jobName = QStringLiteral("Remote Print: ") + urlText.split(QLatin1Char('/')).last();
    // A PDF is printed as one, whatever the server called it: the bytes tell.
    if (fetched.body.startsWith("%PDF-")) {
        printing::PdfJob pdf;
        pdf.printerName = std::move(job.printerName);
        pdf.pdf = std::exchange(fetched.body, {});
        pdf.widthMm = job.widthMm;
        pdf.heightMm = job.heightMm;
        pdf.copies = job.copies;
        pdf.jobName = std::move(job.jobName);
        pdf.origin = std::move(job.origin);
        co_return co_await guarded->print(std::move(pdf));
    }
    job.image = std::exchange(fetched.body, {});
    co_return co_await guarded->print(std::move(job));
}

} // namespace app
