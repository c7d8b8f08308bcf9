#pragma once

// The printing channel's contract: what App sends to the print service and what the service
// accepts. Both sides include this header; nothing here is spelled twice. To add a document kind,
// see docs/adding-a-document-kind.md.

#include <QByteArray>
#include <QCborMap>
#include <QCborValue>
#include <QLatin1String>
#include <QString>

#include "runtime/handed_buffer.h"

#include <optional>

namespace printing {

/// The name of the printing channel.
inline constexpr QLatin1String kPrintingChannel("com.vavoviza.printing");

/// The channel's method names.
namespace method {
inline constexpr QLatin1String kPrinterList("printerlist"); ///< no argument -> list of printer maps
inline constexpr QLatin1String kSetDefaultPrinter("setDefaultPrinter"); ///< PrinterQuery -> bool
inline constexpr QLatin1String kPaperSizes("getPaperSizes");            ///< PrinterQuery -> list of size maps
inline constexpr QLatin1String kPrinterStatus("getPrinterStatus");      ///< PrinterQuery -> status map
inline constexpr QLatin1String kPrintImage("printDocument");            ///< ImageJob -> print answer
inline constexpr QLatin1String kPrintPdf("printPdf");                   ///< PdfJob -> print answer
inline constexpr QLatin1String kPrintBytes("printBytes");               ///< BytesJob -> print answer
inline constexpr QLatin1String kJobState("jobState");                   ///< JobQuery -> job map
inline constexpr QLatin1String kCancelJob("cancelJob");                 ///< JobQuery -> job map
inline constexpr QLatin1String kRecentJobs("recentJobs"); ///< RecentJobsQuery -> list of job maps
} // namespace method

/// Channel error codes of the print service.
inline constexpr QLatin1String kInvalidArguments("INVALID_ARGUMENTS");
inline constexpr QLatin1String kCupsUnavailable("CUPS_UNAVAILABLE");
/// The agent is stopping: the call was not started.
inline constexpr QLatin1String kShuttingDown("SHUTTING_DOWN");
/// The call waited past its deadline for its turn: it was not started.
inline constexpr QLatin1String kServiceBusy("SERVICE_BUSY");

/// The job name when the caller gives none.
inline constexpr QLatin1String kDefaultJobName("Vornik API Job");
/// 4 x 6 inches, the label size, when an image print names no paper.
inline constexpr double kDefaultWidthMm = 101.6;
inline constexpr double kDefaultHeightMm = 152.4;
inline constexpr qint64 kDefaultCopies = 1;

/// Why a job cannot be printed: a channel error code (kInvalidArguments) and its text.
struct JobError {
    QString code;
    QString message;
};

/// An image (PNG, JPEG, ...) printed on one page of widthMm x heightMm.
struct ImageJob {
    QString printerName; ///< display name or CUPS queue name; empty: the current printer
    QByteArray image;
    double widthMm = kDefaultWidthMm;
    double heightMm = kDefaultHeightMm;
    qint64 copies = kDefaultCopies;
    QString jobName = kDefaultJobName;

    /// Paper size positive and finite, copies in 1..INT_MAX.
    [[nodiscard]] std::optional<JobError> validate() const;
    [[nodiscard]] QCborMap toCbor() const;
    /// As toCbor(), but the image is handed over (see runtime::HandedBuffer), not copied into the
    /// map: it moves into `document`, which the sender keeps until the call is answered.
    [[nodiscard]] QCborMap handOver(runtime::HandedBuffer& document);
};

/// A PDF whose pages are printed as vectors, each fitted and centred on the paper when one is given.
struct PdfJob {
    QString printerName;
    QByteArray pdf;
    std::optional<double> widthMm; ///< both or neither; neither: each page keeps its own size
    std::optional<double> heightMm;
    std::optional<QString> pages; ///< ranges such as "1-3,5"; none: all
    qint64 copies = kDefaultCopies;
    QString jobName = kDefaultJobName;

    /// Both sides or neither, positive and finite; copies in 1..INT_MAX.
    [[nodiscard]] std::optional<JobError> validate() const;
    [[nodiscard]] QCborMap toCbor() const;
    /// As toCbor(), with the PDF handed over (see ImageJob::handOver).
    [[nodiscard]] QCborMap handOver(runtime::HandedBuffer& document);
};

/// Bytes in the printer's own language (ZPL, EPL, ESC/POS), sent to the queue unchanged.
struct BytesJob {
    QString printerName;
    QByteArray data;
    qint64 copies = kDefaultCopies;
    QString jobName = kDefaultJobName;

    /// Copies in 1..INT_MAX.
    [[nodiscard]] std::optional<JobError> validate() const;
    [[nodiscard]] QCborMap toCbor() const;
    /// As toCbor(), with the data handed over (see ImageJob::handOver).
    [[nodiscard]] QCborMap handOver(runtime::HandedBuffer& document);
};

/// A job read from a channel call: the job, or why it cannot be printed.
template <typename Job> struct Decoded {
    Job job;
    std::optional<JobError> error;
};

/// Read a call's argument the way the print service always has: a map with text keys; a member
/// of the wrong kind takes its default; the document of the wrong kind or missing is an error
/// ("Invalid Image Data", "Invalid PDF data", "Missing data"); then validate() runs. A document
/// handed over is taken out of the process's table here (see runtime::HandedBuffer).
[[nodiscard]] Decoded<ImageJob> decodeImageJob(const QCborValue& arguments);
[[nodiscard]] Decoded<PdfJob> decodePdfJob(const QCborValue& arguments);
[[nodiscard]] Decoded<BytesJob> decodeBytesJob(const QCborValue& arguments);

/// A call that names one printer.
struct PrinterQuery {
    QString printerName;
    [[nodiscard]] QCborMap toCbor() const;
};
/// The printer name, or "Printer name required" when the argument carries no text "printerName".
[[nodiscard]] Decoded<PrinterQuery> decodePrinterQuery(const QCborValue& arguments);

/// A call about one of the agent's jobs. An id that is not an integer names no job (0).
struct JobQuery {
    qint64 jobId = 0;
    [[nodiscard]] QCborMap toCbor() const;
    [[nodiscard]] static JobQuery fromCbor(const QCborValue& arguments);
};

/// The agent's last `limit` jobs (default 10).
struct RecentJobsQuery {
    qint64 limit = 10;
    [[nodiscard]] QCborMap toCbor() const;
    [[nodiscard]] static RecentJobsQuery fromCbor(const QCborValue& arguments);
};

/// True for a paper side in millimetres that can be printed: finite, positive, and finite in points.
[[nodiscard]] bool isUsableLength(double mm);

} // namespace printing
