#pragma once

#include "app/api/envelope.h"
#include "app/api/routes/json_body.h"
#include "app/printing/url_print.h"
#include "http/request.h"
#include "http/response.h"
#include "print_service/print_service.h"
#include "runtime/app_host.h"

#include <QString>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>
#include <QCoroTask>

#include <charconv>
#include <cmath>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>

// What the route handlers share: the error envelope, the JSON body, and query numbers.
namespace app::routes {

std::string utf8(const QString& text);

/// Envelope with "status" = "error". The text goes through QString first: a parser's description
/// may quote a broken UTF-8 sequence, which would make the JSON writer throw.
http::Response errorResponse(const std::string& message, int status);

/// The answer to a request whose body or query could not be read (bad JSON, a member of the wrong
/// kind, bad Base64, nesting past the limit): the caller's fault, 400 with what was wrong.
http::Response badRequestResponse(const std::exception& error);

/// The one answer to an error of the print service, its status chosen by the code alone: 503 when
/// nothing was done and the caller may try again (the scheduler away, the agent stopping, a call
/// that waited too long), 400 for a job that cannot be printed as given, 404 for a job that is not
/// this agent's, 409 for one that has finished; every other refusal (the printer, the paper, the
/// document, the print system's own) is 200 with "status": "error", which callers read.
http::Response errorResponse(const printing::Error& error);

/// The print service of `host`; null when there is none (the agent is stopping).
printing::PrintService* printServiceOf(runtime::AppHost* host);
/// The answer when printServiceOf() gave none.
http::Response noServiceResponse();

/// The web origin the request comes from ("https://shop.example"), as the job store keeps it with
/// the job; empty when it sent none, or one that names no web origin ("null", a sandboxed page).
QString callerOrigin(const http::Request& request);

/// The download limits of the settings of `host`.
DownloadLimits downloadLimits(runtime::AppHost* host);

/// {"status": "success", "jobName", "jobId", "paper"?} or the error's answer.
http::Response receiptResponse(const printing::Result<printing::PrintReceipt>& result);

/// A job's map: {"id", "name", "printer", "cupsName", "state", "reasons", "createdAt",
/// "completedAt", "message", "documents", "pages", "pagesCompleted"} (times in ISO 8601 UTC or
/// null; the message null when there is none; documents null for a single print, pages null when
/// the agent laid out none: raw data, plain text).
Json jobJson(const printing::JobRecord& job);

/// The body as JSON, read in place (see JsonBody). A body in another charset than UTF-8 is
/// converted first. Throws on bad JSON.
JsonBody parseBody(const http::Request& request);

/// Below this many bytes a body is decoded on the loop: the trip to a worker thread costs more.
inline constexpr qsizetype kOffLoopBodyBytes = 64 * 1024;

/// Runs `decode` (e.g. JSON parse and Base64 of a request body of `bytes` bytes) on a worker
/// thread and resumes on the caller's loop with its result, or rethrows its exception there, so
/// that a large body does not stall the other requests. `decode` must touch nothing but what it
/// holds: its own copies and implicitly shared values such as the request.
template <typename Result>
QCoro::Task<Result> decodeOffLoop(qsizetype bytes, std::function<Result()> decode) {
    if (bytes < kOffLoopBodyBytes) {
        co_return decode();
    }
    struct Outcome {
        std::optional<Result> value;
        std::exception_ptr error;
    };
    QFuture<Outcome> future = QtConcurrent::run(QThreadPool::globalInstance(), [decode = std::move(decode)] {
        Outcome outcome;
        try {
            outcome.value.emplace(decode());
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    });
    Outcome outcome = co_await future;
    if (outcome.error) {
        std::rethrow_exception(outcome.error);
    }
    co_return std::move(*outcome.value);
}

/// Query numbers: plain decimal forms with optional surrounding white space and sign; anything
/// else (including infinities and not-a-number) counts as not given.
template <typename Number> Number parseQueryNumber(const std::optional<QString>& text, Number fallback) {
    if (!text) {
        return fallback;
    }
    const QByteArray bytes = text->trimmed().toUtf8();
    const char* begin = bytes.constData();
    const char* end = begin + bytes.size();
    if (begin != end && *begin == '+') {
        ++begin;
        if (begin != end && *begin == '-') {
            return fallback;
        }
    }
    Number value{};
    const auto [stop, error] = std::from_chars(begin, end, value);
    if (begin == end || error != std::errc() || stop != end) {
        return fallback;
    }
    if constexpr (std::is_floating_point_v<Number>) {
        if (!std::isfinite(value)) {
            return fallback;
        }
    }
    return value;
}

} // namespace app::routes
