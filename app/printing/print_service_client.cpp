#include "print_service_client.h"

#include "app/printing/download.h"
#include "app/printing/job_events.h"
#include "runtime/logging.h"
#include "runtime/method_channel.h"

#include <QUrl>

#include <utility>

namespace app {

namespace {

QString kindName(const QCborValue& value) {
    switch (value.type()) {
    case QCborValue::Null:
        return QStringLiteral("null");
    case QCborValue::Undefined:
        return QStringLiteral("nothing");
    case QCborValue::False:
    case QCborValue::True:
        return QStringLiteral("a boolean");
    case QCborValue::Integer:
        return QStringLiteral("an integer");
    case QCborValue::Double:
        return QStringLiteral("a real");
    case QCborValue::String:
        return QStringLiteral("a text");
    case QCborValue::ByteArray:
        return QStringLiteral("a byte buffer");
    case QCborValue::Array:
        return QStringLiteral("a list");
    case QCborValue::Map:
        return QStringLiteral("a map");
    default:
        return QStringLiteral("a value of CBOR type %1").arg(int(value.type()));
    }
}

/// The error's message as the console lines and error maps show it: the word null when absent.
QString messageText(const runtime::ChannelError& error) {
    return error.message.isNull() ? QStringLiteral("null") : error.message;
}

[[noreturn]] void throwFailure(const QString& text) {
    throw ChannelFailure(text.toStdString());
}

void requireTextKeys(const QCborMap& map, const QString& method, const char* what) {
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (!it.key().isString()) {
            throwFailure(QStringLiteral("Expected %1 with text keys from %2, got a key of kind %3")
                             .arg(QLatin1String(what), method, kindName(it.key())));
        }
    }
}

/// Throws ServiceUnavailable for the answers that say the service could not take the call.
void throwIfUnavailable(const runtime::ChannelError& error) {
    if (error.code == printing::kCupsUnavailable) {
        throw SchedulerUnavailable(messageText(error).toStdString());
    }
    if (error.code == printing::kShuttingDown || error.code == printing::kServiceBusy) {
        throw ServiceUnavailable(messageText(error).toStdString());
    }
}

/// Sends one call and returns the answer when it is a success or a ChannelError; throws for the
/// rest. Takes the messenger as a guarded pointer, not the client: callers drop their client
/// right after the first suspension.
QCoro::Task<runtime::MethodAnswer> invoke(QPointer<runtime::BinaryMessenger> messenger, QString method,
                                          QCborValue arguments) {
    const QString channelName = printing::kPrintingChannel;
    const runtime::MethodChannel channel(messenger.data(), channelName);
    // The call is encoded when it is sent; the arguments (an image, perhaps) need not wait with us.
    QCoro::Task<runtime::MethodAnswer> pending = channel.invokeMethod(method, arguments);
    arguments = QCborValue();
    runtime::MethodAnswer answer = co_await std::move(pending);
    switch (answer.kind()) {
    case runtime::MethodAnswer::Kind::Success:
    case runtime::MethodAnswer::Kind::Error:
        co_return answer;
    case runtime::MethodAnswer::Kind::NotImplemented:
        throwFailure(QStringLiteral("Method %1 not implemented").arg(method));
    case runtime::MethodAnswer::Kind::NoHandler:
        throwFailure(QStringLiteral("No handler on channel %1").arg(channelName));
    }
    throwFailure(QStringLiteral("Unknown answer to %1").arg(method));
}

/// How a listing treats a ChannelError: the console line's words, and whether the scheduler being
/// away must be thrown (a listing must not pass that off as an empty one).
struct ListCall {
    QString method;
    QCborValue arguments;
    const char* failureWords; ///< "Failed to <words>: '<message>'."
    bool textKeys;            ///< every map must have text keys only
    bool schedulerMatters;
};

QCoro::Task<QCborArray> listTask(QPointer<runtime::BinaryMessenger> messenger, ListCall call) {
    const runtime::MethodAnswer answer = co_await invoke(messenger, call.method, std::move(call.arguments));
    if (!answer.isSuccess()) {
        if (call.schedulerMatters) {
            throwIfUnavailable(answer.channelError());
        }
        qCWarning(lcPrint).noquote() << QStringLiteral("Failed to %1: '%2'.")
                                            .arg(QLatin1String(call.failureWords),
                                                 messageText(answer.channelError()));
        co_return QCborArray();
    }
    const QCborValue& value = answer.value();
    if (!value.isArray()) {
        throwFailure(QStringLiteral("Expected a list from %1, got %2").arg(call.method, kindName(value)));
    }
    const QCborArray list = value.toArray();
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QCborValue element = list.at(i);
        if (!element.isMap()) {
            throwFailure(QStringLiteral("Expected a list of maps from %1, got %2 at index %3")
                             .arg(call.method, kindName(element))
                             .arg(i));
        }
        if (call.textKeys) {
            requireTextKeys(element.toMap(), call.method, "maps");
        }
    }
    co_return list;
}

QCoro::Task<bool> setDefaultPrinterTask(QPointer<runtime::BinaryMessenger> messenger, QString printerName) {
    const QString method = printing::method::kSetDefaultPrinter;
    QCborValue arguments = printing::PrinterQuery{std::move(printerName)}.toCbor();
    const runtime::MethodAnswer answer = co_await invoke(messenger, method, std::move(arguments));
    if (!answer.isSuccess()) {
        qCWarning(lcPrint).noquote()
            << QStringLiteral("Failed to set default printer: '%1'.").arg(messageText(answer.channelError()));
        co_return false;
    }
    if (!answer.value().isBool()) {
        throwFailure(
            QStringLiteral("Expected a boolean from %1, got %2").arg(method, kindName(answer.value())));
    }
    co_return answer.value().toBool();
}

QCborMap errorMap(const QCborValue& message) {
    QCborMap map;
    map.insert(QStringLiteral("status"), QStringLiteral("error"));
    map.insert(QStringLiteral("message"), message);
    return map;
}

/// Sends one print job. The answer: the native map (text keys only), or an error map for a ChannelError.
/// `document` is the job's handed-over document: held until the answer, so that a call dropped
/// before the service took it lets it go.
QCoro::Task<QCborMap> printTask(QPointer<runtime::BinaryMessenger> messenger, QString method, QCborMap job,
                                runtime::HandedBuffer document) {
    const runtime::MethodAnswer answer = co_await invoke(messenger, method, std::move(job));
    document = runtime::HandedBuffer();
    if (!answer.isSuccess()) {
        throwIfUnavailable(answer.channelError());
        const QString& message = answer.channelError().message;
        co_return errorMap(message.isNull() ? QCborValue(QCborValue::Null) : QCborValue(message));
    }
    const QCborValue& value = answer.value();
    if (!value.isMap()) {
        throwFailure(QStringLiteral("Expected a map from %1, got %2").arg(method, kindName(value)));
    }
    const QCborMap map = value.toMap();
    requireTextKeys(map, method, "a map");
    if (map.value(QStringLiteral("status")).toString() == QLatin1String("success")) {
        JobEvents::instance()->notify();
    }
    co_return map;
}

QCoro::Task<JobAnswer> jobTask(QPointer<runtime::BinaryMessenger> messenger, QString method, qint64 jobId) {
    QCborValue arguments = printing::JobQuery{jobId}.toCbor();
    const runtime::MethodAnswer answer = co_await invoke(messenger, method, std::move(arguments));
    JobAnswer result;
    if (!answer.isSuccess()) {
        result.errorCode = answer.channelError().code;
        result.message = answer.channelError().message;
        co_return result;
    }
    if (!answer.value().isMap()) {
        throwFailure(QStringLiteral("Expected a map from %1, got %2").arg(method, kindName(answer.value())));
    }
    if (method == printing::method::kCancelJob) {
        JobEvents::instance()->notify();
    }
    result.job = answer.value().toMap();
    co_return result;
}

QCoro::Task<QCborMap> printUrlTask(QPointer<runtime::BinaryMessenger> messenger, DownloadLimits limits,
                                   QString urlText, printing::ImageJob job) {
    try {
        const QUrl url(urlText, QUrl::StrictMode);
        if (!url.isValid() && !url.errorString().isEmpty()) {
            co_return errorMap(QStringLiteral("Invalid URL: %1").arg(url.errorString()));
        }
        if (url.scheme().isEmpty()) {
            co_return errorMap(QStringLiteral("Invalid URL: '%1' has no scheme").arg(urlText));
        }
        if (!isWebScheme(url.scheme())) {
            co_return errorMap(QStringLiteral("Unsupported URL scheme: %1").arg(url.scheme()));
        }
        if (url.host().isEmpty()) {
            co_return errorMap(QStringLiteral("No host specified in URL: %1").arg(urlText));
        }
        Download fetched = co_await download(url, limits.timeoutMs, limits.maxBytes);
        if (!fetched.error.isEmpty()) {
            co_return errorMap(fetched.error);
        }
        job.jobName = QStringLiteral("Remote Print: ") + urlText.split(QLatin1Char('/')).last();
        // A PDF is printed as one, whatever the server called it: the bytes tell.
        if (fetched.body.startsWith("%PDF-")) {
            printing::PdfJob pdf;
            pdf.printerName = std::move(job.printerName);
            pdf.pdf = std::move(fetched.body);
            pdf.widthMm = job.widthMm;
            pdf.heightMm = job.heightMm;
            pdf.copies = job.copies;
            pdf.jobName = std::move(job.jobName);
            runtime::HandedBuffer document;
            QCborMap call = pdf.handOver(document);
            co_return co_await printTask(messenger, printing::method::kPrintPdf, std::move(call),
                                         std::move(document));
        }
        job.image = std::move(fetched.body);
        runtime::HandedBuffer document;
        QCborMap call = job.handOver(document);
        co_return co_await printTask(messenger, printing::method::kPrintImage, std::move(call),
                                     std::move(document));
    } catch (const ServiceUnavailable&) {
        throw; // a 503 for the route, as print() gives it
    } catch (const std::exception& error) {
        co_return errorMap(QString::fromUtf8(error.what()));
    } catch (...) {
        co_return errorMap(QStringLiteral("Unknown error"));
    }
}

} // namespace

PrintServiceClient::PrintServiceClient(runtime::BinaryMessenger* messenger, DownloadLimits limits)
    : m_messenger(messenger)
    , m_limits(limits) {}

QCoro::Task<QCborArray> PrintServiceClient::getPrinters() const {
    return listTask(m_messenger, {printing::method::kPrinterList, QCborValue(QCborSimpleType::Undefined),
                                  "get printers", false, true});
}

QCoro::Task<bool> PrintServiceClient::setDefaultPrinter(QString printerName) const {
    return setDefaultPrinterTask(m_messenger, std::move(printerName));
}

QCoro::Task<QCborArray> PrintServiceClient::getPaperSizes(QString printerName) const {
    return listTask(m_messenger,
                    {printing::method::kPaperSizes, printing::PrinterQuery{std::move(printerName)}.toCbor(),
                     "get paper sizes", true, true});
}

// The document is handed over, not copied into the call: the service takes the one buffer.
QCoro::Task<QCborMap> PrintServiceClient::print(printing::ImageJob job) const {
    runtime::HandedBuffer document;
    QCborMap call = job.handOver(document);
    return printTask(m_messenger, printing::method::kPrintImage, std::move(call), std::move(document));
}

QCoro::Task<QCborMap> PrintServiceClient::print(printing::PdfJob job) const {
    runtime::HandedBuffer document;
    QCborMap call = job.handOver(document);
    return printTask(m_messenger, printing::method::kPrintPdf, std::move(call), std::move(document));
}

QCoro::Task<QCborMap> PrintServiceClient::print(printing::BytesJob job) const {
    runtime::HandedBuffer document;
    QCborMap call = job.handOver(document);
    return printTask(m_messenger, printing::method::kPrintBytes, std::move(call), std::move(document));
}

QCoro::Task<QCborMap> PrintServiceClient::printUrl(QString url, printing::ImageJob job) const {
    return printUrlTask(m_messenger, m_limits, std::move(url), std::move(job));
}

QCoro::Task<JobAnswer> PrintServiceClient::jobState(qint64 jobId) const {
    return jobTask(m_messenger, printing::method::kJobState, jobId);
}

QCoro::Task<JobAnswer> PrintServiceClient::cancelJob(qint64 jobId) const {
    return jobTask(m_messenger, printing::method::kCancelJob, jobId);
}

QCoro::Task<QCborArray> PrintServiceClient::recentJobs(qint64 limit) const {
    return listTask(m_messenger, {printing::method::kRecentJobs, printing::RecentJobsQuery{limit}.toCbor(),
                                  "get recent jobs", true, false});
}

} // namespace app
