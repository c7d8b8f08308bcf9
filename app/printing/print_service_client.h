#pragma once

#include "printing/print_jobs.h"
#include "runtime/binary_messenger.h"

#include <QByteArray>
#include <QCborArray>
#include <QCborMap>
#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <stdexcept>

namespace app {

/// A failure of the printing channel that is not a ChannelError: not implemented, no handler, wrong kind.
class ChannelFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The print service could not take the call now, and nothing was done: the scheduler cannot be
/// reached, the agent is stopping, or the call waited too long for its turn. The caller may try
/// again later (HTTP 503); what() is the message to show.
class ServiceUnavailable : public ChannelFailure {
public:
    using ChannelFailure::ChannelFailure;
};

/// The print service answered that the CUPS scheduler cannot be reached (ChannelError
/// "CUPS_UNAVAILABLE"): not "no printers", but nobody to ask.
class SchedulerUnavailable : public ServiceUnavailable {
public:
    using ServiceUnavailable::ServiceUnavailable;
};

/// The answer about one job: its map, or an error code and message from the print service
/// ("JOB_NOT_FOUND", "JOB_FINISHED", "JOB_STATE_FAILED", "CANCEL_FAILED").
struct JobAnswer {
    QCborMap job;
    QString errorCode; ///< empty on success
    QString message;
};

/// The time limit and size cap of a download (see the settings downloadTimeoutMs, maxBodyBytes).
struct DownloadLimits {
    int timeoutMs = 60000;
    qint64 maxBytes = qint64{64} * 1024 * 1024;
};

/// App's end of the printing channel (printing::kPrintingChannel). Stateless: make one per
/// operation. A ChannelError answer is absorbed into a harmless result (empty list, false, error
/// map), except that a listing or a print the service could not take throws ServiceUnavailable
/// (SchedulerUnavailable when the scheduler is away); every other failure is thrown as ChannelFailure.
class PrintServiceClient {
public:
    explicit PrintServiceClient(runtime::BinaryMessenger* messenger, DownloadLimits limits = {});

    /// The printer records as received.
    [[nodiscard]] QCoro::Task<QCborArray> getPrinters() const;
    [[nodiscard]] QCoro::Task<bool> setDefaultPrinter(QString printerName) const;
    [[nodiscard]] QCoro::Task<QCborArray> getPaperSizes(QString printerName) const;

    /// Hands the job to the print service. The native answer map, or {"status": "error",
    /// "message": ...} for a ChannelError (the service validates the job: see validate());
    /// throws ServiceUnavailable when the service could not take it.
    [[nodiscard]] QCoro::Task<QCborMap> print(printing::ImageJob job) const;
    [[nodiscard]] QCoro::Task<QCborMap> print(printing::PdfJob job) const;
    [[nodiscard]] QCoro::Task<QCborMap> print(printing::BytesJob job) const;

    /// Downloads an image (http and https only, redirects included; within the download limits)
    /// and prints it as `job` says, under the job name "Remote Print: " and the URL's last part;
    /// a download that starts with "%PDF-" is printed as a PDF on the job's paper. Every failure
    /// is an error map, except ServiceUnavailable, which is thrown as print() throws it.
    [[nodiscard]] QCoro::Task<QCborMap> printUrl(QString url, printing::ImageJob job) const;

    [[nodiscard]] QCoro::Task<JobAnswer> jobState(qint64 jobId) const;
    [[nodiscard]] QCoro::Task<JobAnswer> cancelJob(qint64 jobId) const;
    /// This agent's last `limit` jobs with their states, newest first.
    [[nodiscard]] QCoro::Task<QCborArray> recentJobs(qint64 limit) const;

private:
    QPointer<runtime::BinaryMessenger> m_messenger;
    DownloadLimits m_limits;
};

} // namespace app
