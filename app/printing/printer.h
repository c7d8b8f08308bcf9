#pragma once

#include "app_export.h"
#include "runtime/binary_messenger.h"

#include <QByteArray>
#include <QCborArray>
#include <QCborMap>
#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <optional>
#include <stdexcept>

namespace app {

/// A failure of the printing channel that is not a ChannelError: not implemented, no handler, wrong kind.
class APP_EXPORT ChannelFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The answer about one job: its map, or an error code and message from the print service
/// ("JOB_NOT_FOUND", "JOB_FINISHED", "JOB_STATE_FAILED", "CANCEL_FAILED").
struct APP_EXPORT JobAnswer {
    QCborMap job;
    QString errorCode; ///< empty on success
    QString message;
};

/// The print service answered that the CUPS scheduler cannot be reached (ChannelError
/// "CUPS_UNAVAILABLE"): not "no printers", but nobody to ask.
class APP_EXPORT SchedulerUnavailable : public ChannelFailure {
public:
    using ChannelFailure::ChannelFailure;
};

/// App's end of the printing channel "com.vavoviza.printing". Stateless: make one per operation.
/// A ChannelError answer is absorbed into a harmless result (empty list, false, error map), except
/// that a listing the scheduler could not give throws SchedulerUnavailable; every other failure is
/// thrown as ChannelFailure.
class APP_EXPORT Printer {
public:
    Printer(); ///< uses app::appHost()->messenger()
    explicit Printer(runtime::BinaryMessenger* messenger);

    /// The printer records as received.
    [[nodiscard]] QCoro::Task<QCborArray> getPrinters() const;
    [[nodiscard]] QCoro::Task<bool> setDefaultPrinter(QString printerName) const;
    /// The native answer map, or {"status": "error", "message": ...} for a ChannelError.
    [[nodiscard]] QCoro::Task<QCborMap> printDocument(QString printerName, QByteArray imageBytes,
                                                      double width, double height, qint64 copies,
                                                      QString jobName) const;
    [[nodiscard]] QCoro::Task<QCborArray> getPaperSizes(QString printerName) const;
    /// Downloads an image (http and https only, redirects included; with the download time limit
    /// and size cap of the settings) and prints it. Never throws: every failure is an error map.
    [[nodiscard]] QCoro::Task<QCborMap> fetchAndPrintRemote(QString url, QString printerName, double width,
                                                            double height, qint64 copies) const;

    /// Prints a PDF: on widthMm x heightMm (both or neither; neither keeps each page's size), the
    /// pages of `pages` (none: all). The native answer map, or an error map for a ChannelError.
    [[nodiscard]] QCoro::Task<QCborMap> printPdf(QString printerName, QByteArray pdfBytes,
                                                 std::optional<double> widthMm, std::optional<double> heightMm,
                                                 std::optional<QString> pages, qint64 copies, QString jobName) const;
    /// Sends bytes to the queue unchanged (a raw job). Answers as printPdf.
    [[nodiscard]] QCoro::Task<QCborMap> printBytes(QString printerName, QByteArray data, qint64 copies,
                                                   QString jobName) const;
    [[nodiscard]] QCoro::Task<JobAnswer> jobState(qint64 jobId) const;
    [[nodiscard]] QCoro::Task<JobAnswer> cancelJob(qint64 jobId) const;
    /// This agent's last `limit` jobs with their states, newest first.
    [[nodiscard]] QCoro::Task<QCborArray> recentJobs(qint64 limit) const;

private:
    QPointer<runtime::BinaryMessenger> m_messenger;
};

} // namespace app
