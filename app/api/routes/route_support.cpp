/*
 * Turns the outcomes of route handlers into HTTP answers, and request bodies into a JsonBody. An
 * exception, a printing::Error and a missing service end in the same two-argument errorResponse,
 * which builds the error envelope; they differ in how the status is chosen. receiptResponse hands
 * a failed result to that mapping and otherwise describes the job. The code keeps no state between
 * calls.
 */
#include "route_support.h"

#include "runtime/settings.h"

namespace app::routes {

std::string utf8(const QString& text) {
    return text.toStdString();
}

/// Envelope with "status" = "error". The text goes through QString first: a parser's description
/// may quote a broken UTF-8 sequence, which would make the JSON writer throw.
http::Response errorResponse(const std::string& message, int status) {
    return jsonResponse(Json{{"status", "error"}, {"message", utf8(QString::fromUtf8(message))}}, status);
}

QString callerOrigin(const http::Request& request) {
    const std::optional<QByteArray> origin = request.header("origin");
    // A request without the header gives a null QString, which jobs keep as "no origin".
    return origin ? runtime::normalizedOrigin(QString::fromUtf8(*origin)) : QString();
}

http::Response badRequestResponse(const std::exception& error) {
    return errorResponse(error.what(), 400);
}

http::Response errorResponse(const printing::Error& error) {
    using printing::ErrorCode;
    // The status stays 200 unless a case changes it. The switch has no default, so an ErrorCode
    // added without a case here would go out as 200.
    int status = 200;
    switch (error.code) {
    case ErrorCode::SchedulerUnavailable:
    case ErrorCode::ShuttingDown:
    case ErrorCode::ServiceBusy:
    case ErrorCode::JobStoreUnavailable:
        status = 503;
        break;
    case ErrorCode::InvalidArguments:
        status = 400;
        break;
    case ErrorCode::JobNotFound:
        status = 404;
        break;
    case ErrorCode::JobFinished:
        status = 409;
        break;
    case ErrorCode::PrinterNotFound:
    case ErrorCode::PaperNotOffered:
    case ErrorCode::ImageInvalid:
    case ErrorCode::PdfInvalid:
    case ErrorCode::PrintFailed:
    case ErrorCode::DownloadFailed:
    case ErrorCode::JobStateFailed:
    case ErrorCode::CancelFailed:
    case ErrorCode::DefaultNotSet:
        break;
    }
    return errorResponse(utf8(error.message), status);
}

printing::PrintService* printServiceOf(runtime::AppHost* host) {
    return host != nullptr ? host->printService() : nullptr;
}

http::Response noServiceResponse() {
    return errorResponse("The agent is shutting down", 503);
}

DownloadLimits downloadLimits(runtime::AppHost* host) {
    // Without a host there are no settings to read, so the defaults of DownloadLimits apply.
    if (host == nullptr) {
        return {};
    }
    return DownloadLimits{host->settings().downloadTimeoutMs, host->settings().maxBodyBytes};
}

http::Response receiptResponse(const printing::Result<printing::PrintReceipt>& result) {
    if (!result.ok()) {
        return errorResponse(result.error());
    }
    const printing::PrintReceipt& receipt = result.value();
    Json answer{{"status", "success"}, {"jobName", utf8(receipt.jobName)}, {"jobId", receipt.jobId}};
    if (receipt.paper) {
        answer["paper"] = Json{{"name", utf8(receipt.paper->name)},
                               {"width", receipt.paper->widthMm},
                               {"height", receipt.paper->heightMm}};
    }
    // Both keys depend on the document count alone: a receipt with zero documents carries neither,
    // whatever its page count.
    if (receipt.documents > 0) {
        answer["documents"] = receipt.documents;
        answer["pages"] = receipt.pages;
    }
    return jsonResponse(answer);
}

namespace {

Json isoTime(const QDateTime& time) {
    // An invalid QDateTime, such as the completion time of a job that has none, becomes JSON null;
    // a valid one is converted to UTC before it is formatted.
    return time.isValid() ? Json(utf8(time.toUTC().toString(Qt::ISODate))) : Json(nullptr);
}

} // namespace

Json jobJson(const printing::JobRecord& job) {
    Json reasons = Json::array();
    for (const QString& reason : job.reasons) {
        reasons.push_back(utf8(reason));
    }
    // Keys are present in every answer, with null where there is no value. A zero count of
    // documents or pages becomes null, while pagesCompleted goes out as it is, zero included.
    return Json{{"id", job.id},
                {"name", utf8(job.name)},
                {"printer", utf8(job.printer)},
                {"cupsName", utf8(job.cupsName)},
                {"state", utf8(job.state)},
                {"reasons", std::move(reasons)},
                {"createdAt", isoTime(job.createdAt)},
                {"completedAt", isoTime(job.completedAt)},
                {"message", job.message.isEmpty() ? Json(nullptr) : Json(utf8(job.message))},
                {"documents", job.documents > 0 ? Json(job.documents) : Json(nullptr)},
                {"pages", job.pages > 0 ? Json(job.pages) : Json(nullptr)},
                {"pagesCompleted", job.pagesCompleted}};
}

/// The body as JSON. A body in UTF-8 (named or not) is read where it lies: an image travels as
/// tens of megabytes of text, and a decoded copy of it would double that.
JsonBody parseBody(const http::Request& request) {
    const QByteArray contentType = request.header("content-type").value_or(QByteArray()).toLower();
    const qsizetype at = contentType.indexOf("charset=");
    // The 8 is the length of "charset=". For application/json; charset="UTF-8"; v=1 the lowercased
    // rest is "utf-8"; v=1 with its quotes, the cut at the semicolon leaves "utf-8", and the step
    // below strips the quotes.
    QByteArray charset = at < 0 ? QByteArray() : contentType.mid(at + 8).split(';').first().trimmed();
    // The size check matters for a lone quote mark, which both starts and ends the text and is not
    // a quoted pair.
    if (charset.size() >= 2 && charset.startsWith('"') && charset.endsWith('"')) {
        charset = charset.mid(1, charset.size() - 2);
    }
    if (charset.isEmpty() || charset == "utf-8" || charset == "utf8") {
        return JsonBody::parse(request.body());
    }
    // The converted bytes are a temporary, but JsonBody holds on to the array it is given, so
    // texts that point into it stay valid.
    return JsonBody::parse(request.bodyText().toUtf8());
}

} // namespace app::routes
