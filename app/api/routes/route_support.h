#pragma once

#include "app/api/envelope.h"
#include "app/api/routes/json_body.h"
#include "app/printing/print_service_client.h"
#include "http/request.h"
#include "http/response.h"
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

/// The answer to a call the print service could not complete: 503 when it could not take the call
/// (the scheduler away, the agent stopping, a call that waited too long; nothing was done, the
/// caller may try again), else 500 with the failure's description.
http::Response serviceFailureResponse(const std::exception& error);

/// The print service's client on the messenger of `host`, with the download limits of its settings.
PrintServiceClient printServiceClient(runtime::AppHost* host);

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
