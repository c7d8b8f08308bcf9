#pragma once

#include "print_jobs.h"
#include "printing/print_error.h"
#include "printing/print_events.h"

#include <QCborArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QStringList>

#include <QCoroTask>

#include <optional>

namespace printing {

/// The paper a job was sent on, in millimetres (0.01 mm).
struct PaperAnswer {
    QString name;
    double widthMm = 0;
    double heightMm = 0;
};

/// What the print system accepted.
struct PrintReceipt {
    int jobId = 0;
    QString jobName;
    std::optional<PaperAnswer> paper; ///< none for raw data, which has no paper of ours
    int documents = 0;                ///< a batch's documents; 0 for a single print
    int pages = 0; ///< a batch's pages as the agent laid them out (images, PDFs), copies counted
};

/// One of this agent's jobs as the print system sees it now.
struct JobRecord {
    int id = 0;
    QString name;
    QString printer;  ///< the display name
    QString cupsName; ///< the queue
    QString state;    ///< pending, held, processing, stopped, canceled, aborted, completed, unknown
    QStringList reasons;
    QDateTime createdAt;    ///< UTC
    QDateTime completedAt;  ///< UTC; invalid while the job runs
    QString message;        ///< the print system's message; empty when it has none
    int documents = 0;      ///< a batch's documents; 0 for a single print
    int pages = 0;          ///< the pages the agent laid out, copies counted; 0 when it laid out none
    int pagesCompleted = 0; ///< the pages the print system counts as printed
};

/// Which of this agent's jobs to list: newest first.
struct JobQuery {
    static constexpr int kMaxLimit = 200;
    int limit = 50;            ///< 1 … kMaxLimit
    std::optional<int> before; ///< only jobs older than this job
    QString state;             ///< only jobs in this state; empty for any
};

/// The print service as the HTTP front and the dashboard call it. Every call runs on the service's
/// own threads and resumes the caller on its thread with a result; none waits longer than the
/// service's deadlines. Printer and paper-size records are the maps the API answers with.
class PrintService : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    /// Every installed printer's record, in the print system's order.
    [[nodiscard]] virtual QCoro::Task<Result<QCborArray>> printers() = 0;
    /// One printer's paper sizes; empty for an unknown printer or one without a driver.
    [[nodiscard]] virtual QCoro::Task<Result<QCborArray>> paperSizes(QString printerName) = 0;
    /// Makes the printer this user's default destination.
    [[nodiscard]] virtual QCoro::Task<Result<bool>> setDefaultPrinter(QString printerName) = 0;

    [[nodiscard]] virtual QCoro::Task<Result<PrintReceipt>> print(ImageJob job) = 0;
    [[nodiscard]] virtual QCoro::Task<Result<PrintReceipt>> print(PdfJob job) = 0;
    [[nodiscard]] virtual QCoro::Task<Result<PrintReceipt>> print(BytesJob job) = 0;
    [[nodiscard]] virtual QCoro::Task<Result<PrintReceipt>> print(TextJob job) = 0;
    /// Every document of the batch as one job, in order; nothing printed when one cannot be.
    [[nodiscard]] virtual QCoro::Task<Result<PrintReceipt>> print(BatchJob job) = 0;

    /// One of this agent's jobs; JobNotFound for any other id.
    [[nodiscard]] virtual QCoro::Task<Result<JobRecord>> job(qint64 id) = 0;
    /// Cancels one of this agent's unfinished jobs and gives its new state.
    [[nodiscard]] virtual QCoro::Task<Result<JobRecord>> cancel(qint64 id) = 0;
    /// This agent's last `limit` jobs, newest first.
    [[nodiscard]] virtual QCoro::Task<Result<QList<JobRecord>>> recentJobs(qint64 limit) = 0;
    /// This agent's jobs as the query asks, newest first. Without paging unless overridden.
    [[nodiscard]] virtual QCoro::Task<Result<QList<JobRecord>>> jobs(JobQuery query) {
        return recentJobs(query.limit);
    }

Q_SIGNALS:
    /// This agent submitted or cancelled a job (any route, any client).
    void jobsChanged();
    /// What the print system reported about this agent's jobs and every queue, on this object's thread.
    void printEvent(const printing::PrintEvent& event);
};

} // namespace printing
