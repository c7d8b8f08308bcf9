#include "printer.h"

#include "app/main.h"
#include "app/printing/download.h"
#include "app/printing/job_events.h"
#include "runtime/logging.h"
#include "runtime/method_channel.h"

#include <QUrl>

#include <memory>

namespace app {

namespace {

const QString kChannelName = QStringLiteral("com.vavoviza.printing");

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

/// Sends one call and returns the answer when it is a success or a ChannelError; throws for the
/// rest. Takes the messenger as a guarded pointer, not the Printer: callers drop their Printer
/// right after the first suspension.
QCoro::Task<runtime::MethodAnswer> invoke(QPointer<runtime::BinaryMessenger> messenger, QString method,
                                          QCborValue arguments) {
    const runtime::MethodChannel channel(messenger.data(), kChannelName);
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
        throwFailure(QStringLiteral("No handler on channel %1").arg(kChannelName));
    }
    throwFailure(QStringLiteral("Unknown answer to %1").arg(method));
}

/// Throws SchedulerUnavailable for the print service's "the scheduler cannot be reached": a
/// listing must not pass that off as an empty one.
void throwIfSchedulerDown(const runtime::MethodAnswer& answer) {
    if (answer.kind() == runtime::MethodAnswer::Kind::Error &&
        answer.channelError().code == QLatin1String("CUPS_UNAVAILABLE")) {
        throw SchedulerUnavailable(messageText(answer.channelError()).toStdString());
    }
}

/// The answer as a list of maps; with `textKeys`, every map must have text keys only.
QCborArray listOfMaps(const QCborValue& value, const QString& method, bool textKeys) {
    if (!value.isArray()) {
        throwFailure(QStringLiteral("Expected a list from %1, got %2").arg(method, kindName(value)));
    }
    const QCborArray list = value.toArray();
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QCborValue element = list.at(i);
        if (!element.isMap()) {
            throwFailure(QStringLiteral("Expected a list of maps from %1, got %2 at index %3")
                             .arg(method, kindName(element))
                             .arg(i));
        }
        if (textKeys) {
            const QCborMap map = element.toMap();
            for (auto it = map.cbegin(); it != map.cend(); ++it) {
                if (!it.key().isString()) {
                    throwFailure(QStringLiteral("Expected maps with text keys from %1, got a key of kind %2")
                                     .arg(method, kindName(it.key())));
                }
            }
        }
    }
    return list;
}

QCoro::Task<QCborArray> getPrintersTask(QPointer<runtime::BinaryMessenger> messenger) {
    const QString method = QStringLiteral("printerlist");
    const runtime::MethodAnswer answer =
        co_await invoke(messenger, method, QCborValue(QCborSimpleType::Undefined));
    throwIfSchedulerDown(answer);
    if (!answer.isSuccess()) {
        qCWarning(lcPrint).noquote() << (QStringLiteral("Failed to get printers: '%1'.").arg(messageText(answer.channelError())));
        co_return QCborArray();
    }
    co_return listOfMaps(answer.value(), method, false);
}

QCoro::Task<bool> setDefaultPrinterTask(QPointer<runtime::BinaryMessenger> messenger, QString printerName) {
    const QString method = QStringLiteral("setDefaultPrinter");
    QCborMap arguments;
    arguments.insert(QStringLiteral("printerName"), printerName);
    const runtime::MethodAnswer answer = co_await invoke(messenger, method, std::move(arguments));
    if (!answer.isSuccess()) {
        qCWarning(lcPrint).noquote() << (
            QStringLiteral("Failed to set default printer: '%1'.").arg(messageText(answer.channelError())));
        co_return false;
    }
    if (!answer.value().isBool()) {
        throwFailure(
            QStringLiteral("Expected a boolean from %1, got %2").arg(method, kindName(answer.value())));
    }
    co_return answer.value().toBool();
}

/// A print method's answer: the native map (text keys only), or an error map for a ChannelError.
QCborMap printAnswerMap(const runtime::MethodAnswer& answer, const QString& method) {
    if (!answer.isSuccess()) {
        QCborMap error;
        error.insert(QStringLiteral("status"), QStringLiteral("error"));
        const QString& message = answer.channelError().message;
        error.insert(QStringLiteral("message"),
                     message.isNull() ? QCborValue(QCborValue::Null) : QCborValue(message));
        return error;
    }
    const QCborValue& value = answer.value();
    if (!value.isMap()) {
        throwFailure(QStringLiteral("Expected a map from %1, got %2").arg(method, kindName(value)));
    }
    const QCborMap map = value.toMap();
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (!it.key().isString()) {
            throwFailure(QStringLiteral("Expected a map with text keys from %1, got a key of kind %2")
                             .arg(method, kindName(it.key())));
        }
    }
    if (map.value(QStringLiteral("status")).toString() == QLatin1String("success")) {
        JobEvents::instance()->notify();
    }
    return map;
}

QCoro::Task<QCborMap> printDocumentTask(QPointer<runtime::BinaryMessenger> messenger, QString printerName,
                                        QByteArray imageBytes, double width, double height, qint64 copies,
                                        QString jobName) {
    const QString method = QStringLiteral("printDocument");
    // Key order and kinds are part of the contract: reals for the sizes even when integral.
    QCborMap arguments;
    arguments.insert(QStringLiteral("printerName"), printerName);
    arguments.insert(QStringLiteral("imageBytes"), imageBytes);
    arguments.insert(QStringLiteral("width"), QCborValue(width));
    arguments.insert(QStringLiteral("height"), QCborValue(height));
    arguments.insert(QStringLiteral("copies"), QCborValue(copies));
    arguments.insert(QStringLiteral("jobName"), jobName);
    imageBytes = QByteArray(); // the encoded call holds its own copy
    co_return printAnswerMap(co_await invoke(messenger, method, std::move(arguments)), method);
}

QCoro::Task<QCborArray> getPaperSizesTask(QPointer<runtime::BinaryMessenger> messenger, QString printerName) {
    const QString method = QStringLiteral("getPaperSizes");
    QCborMap arguments;
    arguments.insert(QStringLiteral("printerName"), printerName);
    const runtime::MethodAnswer answer = co_await invoke(messenger, method, std::move(arguments));
    throwIfSchedulerDown(answer);
    if (!answer.isSuccess()) {
        qCWarning(lcPrint).noquote() << (
            QStringLiteral("Failed to get paper sizes: '%1'.").arg(messageText(answer.channelError())));
        co_return QCborArray();
    }
    co_return listOfMaps(answer.value(), method, true);
}

QCoro::Task<QCborMap> printPdfTask(QPointer<runtime::BinaryMessenger> messenger, QString printerName,
                                   QByteArray pdfBytes, std::optional<double> widthMm,
                                   std::optional<double> heightMm, std::optional<QString> pages, qint64 copies,
                                   QString jobName) {
    const QString method = QStringLiteral("printPdf");
    QCborMap arguments;
    arguments.insert(QStringLiteral("printerName"), printerName);
    arguments.insert(QStringLiteral("pdfBytes"), pdfBytes);
    if (widthMm) {
        arguments.insert(QStringLiteral("width"), QCborValue(*widthMm));
    }
    if (heightMm) {
        arguments.insert(QStringLiteral("height"), QCborValue(*heightMm));
    }
    if (pages) {
        arguments.insert(QStringLiteral("pages"), *pages);
    }
    arguments.insert(QStringLiteral("copies"), QCborValue(copies));
    arguments.insert(QStringLiteral("jobName"), jobName);
    pdfBytes = QByteArray(); // the encoded call holds its own copy
    co_return printAnswerMap(co_await invoke(messenger, method, std::move(arguments)), method);
}

QCoro::Task<QCborMap> printBytesTask(QPointer<runtime::BinaryMessenger> messenger, QString printerName,
                                     QByteArray data, qint64 copies, QString jobName) {
    const QString method = QStringLiteral("printBytes");
    QCborMap arguments;
    arguments.insert(QStringLiteral("printerName"), printerName);
    arguments.insert(QStringLiteral("data"), data);
    arguments.insert(QStringLiteral("copies"), QCborValue(copies));
    arguments.insert(QStringLiteral("jobName"), jobName);
    data = QByteArray();
    co_return printAnswerMap(co_await invoke(messenger, method, std::move(arguments)), method);
}

QCoro::Task<JobAnswer> jobTask(QPointer<runtime::BinaryMessenger> messenger, QString method, qint64 jobId) {
    QCborMap arguments;
    arguments.insert(QStringLiteral("jobId"), jobId);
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
    if (method == QLatin1String("cancelJob")) {
        JobEvents::instance()->notify();
    }
    result.job = answer.value().toMap();
    co_return result;
}

QCoro::Task<QCborArray> recentJobsTask(QPointer<runtime::BinaryMessenger> messenger, qint64 limit) {
    const QString method = QStringLiteral("recentJobs");
    QCborMap arguments;
    arguments.insert(QStringLiteral("limit"), limit);
    const runtime::MethodAnswer answer = co_await invoke(messenger, method, std::move(arguments));
    if (!answer.isSuccess()) {
        qCWarning(lcPrint).noquote() << (QStringLiteral("Failed to get recent jobs: '%1'.").arg(messageText(answer.channelError())));
        co_return QCborArray();
    }
    co_return listOfMaps(answer.value(), method, true);
}

QCborMap errorMap(const QString& message) {
    QCborMap map;
    map.insert(QStringLiteral("status"), QStringLiteral("error"));
    map.insert(QStringLiteral("message"), message);
    return map;
}

runtime::Settings currentSettings() {
    runtime::AppHost* host = appHost();
    return host != nullptr ? host->settings() : runtime::Settings{};
}

QCoro::Task<QCborMap> fetchAndPrintRemoteTask(QPointer<runtime::BinaryMessenger> messenger, QString urlText,
                                              QString printerName, double width, double height,
                                              qint64 copies) {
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
        const runtime::Settings settings = currentSettings();
        Download fetched = co_await download(url, settings.downloadTimeoutMs, settings.maxBodyBytes);
        if (!fetched.error.isEmpty()) {
            co_return errorMap(fetched.error);
        }
        const QString jobName = QStringLiteral("Remote Print: ") + urlText.split(QLatin1Char('/')).last();
        // A PDF is printed as one, whatever the server called it: the bytes tell.
        if (fetched.body.startsWith("%PDF-")) {
            co_return co_await printPdfTask(messenger, printerName, std::move(fetched.body), width, height,
                                            std::nullopt, copies, jobName);
        }
        QCborMap printed = co_await printDocumentTask(messenger, printerName, std::move(fetched.body), width,
                                                      height, copies, jobName);
        co_return printed;
    } catch (const std::exception& error) {
        co_return errorMap(QString::fromUtf8(error.what()));
    } catch (...) {
        co_return errorMap(QStringLiteral("Unknown error"));
    }
}

} // namespace

Printer::Printer()
    : m_messenger(appHost() != nullptr ? appHost()->messenger() : nullptr) {}

Printer::Printer(runtime::BinaryMessenger* messenger)
    : m_messenger(messenger) {}

QCoro::Task<QCborArray> Printer::getPrinters() const {
    return getPrintersTask(m_messenger);
}

QCoro::Task<bool> Printer::setDefaultPrinter(QString printerName) const {
    return setDefaultPrinterTask(m_messenger, std::move(printerName));
}

QCoro::Task<QCborMap> Printer::printDocument(QString printerName, QByteArray imageBytes, double width,
                                             double height, qint64 copies, QString jobName) const {
    return printDocumentTask(m_messenger, std::move(printerName), std::move(imageBytes), width, height,
                             copies, std::move(jobName));
}

QCoro::Task<QCborArray> Printer::getPaperSizes(QString printerName) const {
    return getPaperSizesTask(m_messenger, std::move(printerName));
}

QCoro::Task<QCborMap> Printer::fetchAndPrintRemote(QString url, QString printerName, double width,
                                                   double height, qint64 copies) const {
    return fetchAndPrintRemoteTask(m_messenger, std::move(url), std::move(printerName), width, height,
                                   copies);
}

QCoro::Task<QCborMap> Printer::printPdf(QString printerName, QByteArray pdfBytes, std::optional<double> widthMm,
                                        std::optional<double> heightMm, std::optional<QString> pages,
                                        qint64 copies, QString jobName) const {
    return printPdfTask(m_messenger, std::move(printerName), std::move(pdfBytes), widthMm, heightMm,
                        std::move(pages), copies, std::move(jobName));
}

QCoro::Task<QCborMap> Printer::printBytes(QString printerName, QByteArray data, qint64 copies,
                                          QString jobName) const {
    return printBytesTask(m_messenger, std::move(printerName), std::move(data), copies, std::move(jobName));
}

QCoro::Task<JobAnswer> Printer::jobState(qint64 jobId) const {
    return jobTask(m_messenger, QStringLiteral("jobState"), jobId);
}

QCoro::Task<JobAnswer> Printer::cancelJob(qint64 jobId) const {
    return jobTask(m_messenger, QStringLiteral("cancelJob"), jobId);
}

QCoro::Task<QCborArray> Printer::recentJobs(qint64 limit) const {
    return recentJobsTask(m_messenger, limit);
}

} // namespace app
