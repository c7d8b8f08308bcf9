/*
 * Drives a host::CupsPrintService in the terms of the method channel: a method name and a CBOR map
 * go in, an Answer comes out. call() builds the typed job or query, answerOf() waits for the
 * coroutine and passes its value to the asCbor() overload for its type, and describe() flattens
 * the Answer to one string for QCOMPARE. The call() overload that takes no service shares one
 * service and one job store across the process, so jobs recorded by one test function are still
 * there for the next. The PNG and JPEG helpers make small image payloads in memory.
 */
#pragma once

// Calls the print service through its interface and waits for its one result. Cases name the
// call and give its arguments as a map, so that tables of cases stay tables: call() turns the map
// into the typed job or query and the result into an Answer.

#include "print_service/cups_print_service.h"
#include "print_service/job_store.h"

#include <QBuffer>
#include <QCborArray>
#include <QCborMap>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <QCoroTask>

#include <memory>

namespace servicetest {

/// The printing service of the test: one per process, as the agent has one, its events not
/// followed (the event tests start their own). Made on first use, on the test's thread.
/// A job store of its own in a temporary folder, for one service of a test.
struct TemporaryJobStore {
    // Declared before the store because members are built in this order and destroyed in reverse:
    // the path exists when the store is given it, and the store is gone before the folder is
    // deleted.
    QTemporaryDir folder;
    host::JobStore store{{folder.filePath(QStringLiteral("jobs.sqlite"))}};
};

inline host::CupsPrintService& service() {
    // Function statics are destroyed in reverse order of construction, so the service, built last,
    // goes first, while the job store it was given still exists.
    static TemporaryJobStore storeOfTheTest;
    // A static reference, so the lambda below can use it without a capture.
    static host::JobStore& jobs = storeOfTheTest.store;
    static const std::unique_ptr<host::CupsPrintService> printService = [] {
        host::CupsPrintService::Options options;
        options.followEvents = false;
        return std::make_unique<host::CupsPrintService>(options, jobs);
    }();
    return *printService;
}

/// The name a case compares an error code by.
inline QString codeName(printing::ErrorCode code) {
    using printing::ErrorCode;
    // Without a default label, a compiler that warns about unhandled enumerators can point at a
    // new ErrorCode here. The names follow the enumerators except SchedulerUnavailable, which
    // callers see as CUPS_UNAVAILABLE.
    switch (code) {
    case ErrorCode::InvalidArguments:
        return QStringLiteral("INVALID_ARGUMENTS");
    case ErrorCode::PrinterNotFound:
        return QStringLiteral("PRINTER_NOT_FOUND");
    case ErrorCode::PaperNotOffered:
        return QStringLiteral("PAPER_NOT_OFFERED");
    case ErrorCode::ImageInvalid:
        return QStringLiteral("IMAGE_INVALID");
    case ErrorCode::PdfInvalid:
        return QStringLiteral("PDF_INVALID");
    case ErrorCode::PrintFailed:
        return QStringLiteral("PRINT_FAILED");
    case ErrorCode::DownloadFailed:
        return QStringLiteral("DOWNLOAD_FAILED");
    case ErrorCode::JobNotFound:
        return QStringLiteral("JOB_NOT_FOUND");
    case ErrorCode::JobFinished:
        return QStringLiteral("JOB_FINISHED");
    case ErrorCode::JobStateFailed:
        return QStringLiteral("JOB_STATE_FAILED");
    case ErrorCode::CancelFailed:
        return QStringLiteral("CANCEL_FAILED");
    case ErrorCode::DefaultNotSet:
        return QStringLiteral("DEFAULT_NOT_SET");
    case ErrorCode::SchedulerUnavailable:
        return QStringLiteral("CUPS_UNAVAILABLE");
    case ErrorCode::ShuttingDown:
        return QStringLiteral("SHUTTING_DOWN");
    case ErrorCode::ServiceBusy:
        return QStringLiteral("SERVICE_BUSY");
    case ErrorCode::JobStoreUnavailable:
        return QStringLiteral("JOB_STORE_UNAVAILABLE");
    }
    // Reached only by a value that none of the cases above lists.
    return QStringLiteral("UNKNOWN");
}

/// A result with its value as the API shows it (a map or a list), or its error.
struct Answer {
    struct Failure {
        QString code; ///< codeName() of the error
        QString message;
    };
    // Decides which of the other two fields means anything: result stays undefined on failure, and
    // failure stays empty on success.
    bool ok = false;
    QCborValue result;
    Failure failure;

    [[nodiscard]] bool isSuccess() const { return ok; }
    [[nodiscard]] const QCborValue& value() const { return result; }
    [[nodiscard]] const Failure& channelError() const { return failure; }
};

inline QCborValue asCbor(const QCborArray& list) {
    return list;
}
// Numbers convert to bool implicitly, so a new result type that is a number needs an overload of
// its own, or it would arrive here and lose its value.
inline QCborValue asCbor(bool value) {
    return value;
}
inline QCborValue asCbor(const printing::PrintReceipt& receipt) {
    QCborMap map;
    map.insert(QStringLiteral("status"), QStringLiteral("success"));
    map.insert(QStringLiteral("jobName"), receipt.jobName);
    map.insert(QStringLiteral("jobId"), receipt.jobId);
    // The key is left out, not set to null, when the receipt names no paper.
    if (receipt.paper) {
        map.insert(QStringLiteral("paper"), QCborMap{{QStringLiteral("name"), receipt.paper->name},
                                                     {QStringLiteral("width"), receipt.paper->widthMm},
                                                     {QStringLiteral("height"), receipt.paper->heightMm}});
    }
    // The document count decides for both keys: with zero documents the page count is left out
    // too.
    if (receipt.documents > 0) {
        map.insert(QStringLiteral("documents"), receipt.documents);
        map.insert(QStringLiteral("pages"), receipt.pages);
    }
    return map;
}
inline QCborValue asCbor(const printing::JobRecord& job) {
    QCborArray reasons;
    for (const QString& reason : job.reasons) {
        reasons.append(reason);
    }
    // An invalid time becomes null, so a job has the same keys whether or not it has finished. A
    // valid one is written in UTC to whole seconds with a closing Z, which lets a test parse it
    // back and find Qt::UTC as its time spec.
    const auto time = [](const QDateTime& at) {
        return at.isValid() ? QCborValue(at.toUTC().toString(Qt::ISODate)) : QCborValue(QCborValue::Null);
    };
    return QCborMap{{QStringLiteral("id"), job.id},
                    {QStringLiteral("name"), job.name},
                    {QStringLiteral("printer"), job.printer},
                    {QStringLiteral("cupsName"), job.cupsName},
                    {QStringLiteral("state"), job.state},
                    {QStringLiteral("reasons"), reasons},
                    {QStringLiteral("createdAt"), time(job.createdAt)},
                    {QStringLiteral("completedAt"), time(job.completedAt)},
                    {QStringLiteral("message"),
                     job.message.isEmpty() ? QCborValue(QCborValue::Null) : QCborValue(job.message)}};
}
inline QCborValue asCbor(const QList<printing::JobRecord>& jobs) {
    QCborArray list;
    for (const printing::JobRecord& job : jobs) {
        list.append(asCbor(job));
    }
    return list;
}

// Takes the task by value and runs an event loop until it finishes, so other events of this thread
// may be handled meanwhile. The asCbor() overloads must stay above this template:
// argument-dependent lookup would search the namespaces of printing and Qt, not this one, for
// overloads declared later.
template <typename T> Answer answerOf(QCoro::Task<printing::Result<T>> call) {
    const printing::Result<T> result = QCoro::waitFor(std::move(call));
    if (!result.ok()) {
        return Answer{false, {}, {codeName(result.error().code), result.error().message}};
    }
    return Answer{true, asCbor(result.value()), {}};
}

/// A call's argument map, keys in the order given.
inline QCborMap args(std::initializer_list<std::pair<QString, QCborValue>> entries) {
    QCborMap map;
    for (const auto& [key, value] : entries) {
        // Inserting a key that is already there replaces its value, so of two equal keys the later
        // entry wins.
        map.insert(key, value);
    }
    return map;
}

// Accepts a CBOR integer as well as a real, so a case may write 100 or 100.0. A missing key, null
// or text gives nullopt, which lets the caller tell "not given" from zero.
inline std::optional<double> length(const QCborMap& map, const QString& key) {
    const QCborValue value = map.value(key);
    if (value.isDouble() || value.isInteger()) {
        return value.toDouble();
    }
    return std::nullopt;
}

// A missing printerName becomes an empty string, while missing copies or a missing jobName leave
// the job's own defaults in place, so cases can rely on those defaults.
template <typename Job> void readCommon(const QCborMap& map, Job& job) {
    job.printerName = map.value(QStringLiteral("printerName")).toString();
    const QCborValue copies = map.value(QStringLiteral("copies"));
    if (copies.isInteger() || copies.isDouble()) {
        // A real is cut to its whole part, 2.7 to 2. Zero and negative counts pass through
        // unchanged, since refusing them is the service's part.
        job.copies = copies.toInteger();
    }
    if (map.value(QStringLiteral("jobName")).isString()) {
        job.jobName = map.value(QStringLiteral("jobName")).toString();
    }
}

/// Makes the call named as the agent's routes know it ("printerlist", "getPaperSizes",
/// "setDefaultPrinter", "printDocument", "printPdf", "printBytes", "jobState", "cancelJob",
/// "recentJobs") with the arguments of the map, and waits for its result.
inline Answer call(host::CupsPrintService& printService, const QString& method,
                   const QCborValue& arguments = QCborValue(QCborSimpleType::Undefined)) {
    // Anything that is not a map, the undefined default included, turns into an empty map, so it
    // acts like a call with no keys.
    const QCborMap map = arguments.toMap();
    if (method == QLatin1String("printerlist")) {
        return answerOf(printService.printers());
    }
    if (method == QLatin1String("getPaperSizes")) {
        return answerOf(printService.paperSizes(map.value(QStringLiteral("printerName")).toString()));
    }
    if (method == QLatin1String("setDefaultPrinter")) {
        return answerOf(printService.setDefaultPrinter(map.value(QStringLiteral("printerName")).toString()));
    }
    if (method == QLatin1String("printDocument")) {
        printing::ImageJob job;
        job.image = map.value(QStringLiteral("imageBytes")).toByteArray();
        // Image lengths always hold a number, so a missing one falls back to the job's default.
        job.widthMm = length(map, QStringLiteral("width")).value_or(job.widthMm);
        job.heightMm = length(map, QStringLiteral("height")).value_or(job.heightMm);
        readCommon(map, job);
        return answerOf(printService.print(std::move(job)));
    }
    if (method == QLatin1String("printPdf")) {
        printing::PdfJob job;
        job.pdf = map.value(QStringLiteral("pdfBytes")).toByteArray();
        // PDF lengths are optional, so a missing one stays unset. With width 100 alone the service
        // sees one length of two and can refuse the pair.
        job.widthMm = length(map, QStringLiteral("width"));
        job.heightMm = length(map, QStringLiteral("height"));
        // Set only when text is given, because an absent range and a blank one are different
        // requests.
        if (map.value(QStringLiteral("pages")).isString()) {
            job.pages = map.value(QStringLiteral("pages")).toString();
        }
        readCommon(map, job);
        return answerOf(printService.print(std::move(job)));
    }
    if (method == QLatin1String("printBytes")) {
        printing::BytesJob job;
        job.data = map.value(QStringLiteral("data")).toByteArray();
        job.format = map.value(QStringLiteral("format")).toString();
        readCommon(map, job);
        return answerOf(printService.print(std::move(job)));
    }
    if (method == QLatin1String("jobState")) {
        // A missing or textual jobId reads as 0 and is still sent to the service, which then has
        // to answer for it.
        return answerOf(printService.job(map.value(QStringLiteral("jobId")).toInteger()));
    }
    if (method == QLatin1String("cancelJob")) {
        return answerOf(printService.cancel(map.value(QStringLiteral("jobId")).toInteger()));
    }
    if (method == QLatin1String("recentJobs")) {
        return answerOf(printService.recentJobs(map.value(QStringLiteral("limit")).toInteger(10)));
    }
    qWarning("no such call: %s", qPrintable(method));
    // No ErrorCode maps to this code, so a misspelt method in a test table cannot pass for an
    // answer of the service.
    return Answer{false, {}, {QStringLiteral("TEST_NO_SUCH_CALL"), method}};
}

/// The same, on the test's one service.
inline Answer call(const QString& method,
                   const QCborValue& arguments = QCborValue(QCborSimpleType::Undefined)) {
    return call(service(), method, arguments);
}

inline QByteArray png(const QImage& image) {
    QByteArray bytes;
    // The buffer writes straight into the array it points to, so the array must be declared first
    // and outlive it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

inline QByteArray blackPng(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    // A new QImage has uninitialised pixels, so the fill is what makes the content predictable.
    image.fill(Qt::black);
    return png(image);
}

inline QByteArray blackJpeg(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::black);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

/// "success", or "CODE: message" of an error, for readable compares.
inline QString describe(const Answer& answer) {
    if (answer.ok) {
        return QStringLiteral("success");
    }
    return answer.failure.code + QStringLiteral(": ") + answer.failure.message;
}

} // namespace servicetest
