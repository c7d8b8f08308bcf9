#include "app/api/middleware.h"

#include "app/api/envelope.h"
#include "app/api/host_check.h"
#include "app/auth/server_service.h"
#include "http/router.h"
#include "runtime/logging.h"
#include "runtime/settings.h"

#include <QUrl>

#include <ctime>
#include <exception>

namespace app {

namespace {

using std::chrono::duration_cast;
using std::chrono::microseconds;

// A value of the query with the user name and password of a URL in it dropped
// ("http://user:secret@host/a.png" is logged as "http://host/a.png"); nothing when it holds none.
std::optional<QString> withoutCredentials(const QString& value) {
    const qsizetype scheme = value.indexOf(QLatin1String("://"));
    if (scheme < 0) {
        return std::nullopt;
    }
    const qsizetype start = scheme + 3;
    qsizetype end = value.size();
    for (const QChar stop : {u'/', u'?', u'#'}) {
        const qsizetype at = value.indexOf(stop, start);
        if (at >= 0 && at < end) {
            end = at;
        }
    }
    const qsizetype at = value.lastIndexOf(u'@', end - 1);
    if (at < start) {
        return std::nullopt;
    }
    return value.left(start) + value.mid(at + 1);
}

// The target as the request log writes it: the path and the query as sent, except that a value
// carrying credentials is written again without them, and a long target is cut.
QString loggedTarget(const http::Request& request) {
    constexpr qsizetype kMost = 1000;
    QString target = request.path();
    const QString query = request.query();
    if (!query.isEmpty()) {
        QStringList parts = query.split(QLatin1Char('&'));
        for (QString& part : parts) {
            const qsizetype equals = part.indexOf(QLatin1Char('='));
            const QString value = http::decodeFormComponent(part.mid(equals + 1).toUtf8());
            if (equals < 0 || !value.contains(QLatin1Char('@'))) {
                continue;
            }
            if (const std::optional<QString> clean = withoutCredentials(value)) {
                part = part.left(equals + 1) + QString::fromLatin1(QUrl::toPercentEncoding(*clean, ":/"));
            }
        }
        target += QLatin1Char('?') + parts.join(QLatin1Char('&'));
    }
    return target.size() <= kMost ? target : target.left(kMost) + QChar(0x2026);
}

QCoro::Task<http::Response> logRequest(http::Handler next, http::Request request, bool headCheck) {
    const auto entered = std::chrono::system_clock::now();
    const auto started = std::chrono::steady_clock::now();
    const QString method = QString::fromLatin1(request.method());
    const QString target = loggedTarget(request);

    std::exception_ptr failure;
    QString description;
    http::Response response;
    try {
        response = co_await next(std::move(request));
    } catch (const std::exception& error) {
        failure = std::current_exception();
        description = QString::fromUtf8(error.what());
    } catch (...) {
        failure = std::current_exception();
        description = QStringLiteral("unknown error");
    }
    if (headCheck && !failure && response.status == 100) {
        co_return response; // let through: the request's own line follows once it is answered
    }
    const QString elapsed =
        formatElapsed(duration_cast<microseconds>(std::chrono::steady_clock::now() - started));
    if (failure) {
        // C++ exceptions carry no call trace, so the entry ends with the description.
        qCWarning(lcHttp).noquote() << (QStringLiteral("[ERROR] ") +
                                        formatLogTime(entered, QLatin1Char(' ')) + QLatin1Char('\t') +
                                        elapsed + QLatin1Char('\t') + method + QLatin1Char('\t') + target +
                                        QLatin1Char('\n') + description);
        std::rethrow_exception(failure);
    }
    qCInfo(lcHttp).noquote() << (formatLogTime(entered, QLatin1Char('T')) + QLatin1Char(' ') +
                                 elapsed.rightJustified(15) + QLatin1Char(' ') + method.leftJustified(7) +
                                 QStringLiteral(" [") + QString::number(response.status) +
                                 QStringLiteral("] ") + target);
    co_return response;
}

/// The listed origin the request comes from, "*" when any origin may call, or nothing when its
/// Origin is not listed. A request without Origin (curl, native callers) is not a browser's
/// cross-origin call and passes as before.
std::optional<QByteArray> allowedOrigin(const runtime::AppHost* host, const http::Request& request) {
    const std::optional<QByteArray> origin = request.header("origin");
    if (host == nullptr || host->settings().allowedOrigins.isEmpty() || !origin) {
        return QByteArray("*");
    }
    const QString normalized = runtime::normalizedOrigin(QString::fromUtf8(*origin));
    if (normalized.isEmpty() || !host->settings().allowedOrigins.contains(normalized)) {
        return std::nullopt;
    }
    return *origin;
}

QCoro::Task<http::Response> cors(const runtime::AppHost* host, http::Handler next, http::Request request) {
    const std::optional<QByteArray> origin = allowedOrigin(host, request);
    if (!origin) {
        // No CORS headers: the page that sent it cannot read even this refusal.
        co_return jsonResponse(Json{{"status", "error"}, {"message", "Origin not allowed"}}, 403);
    }
    http::Response response;
    if (request.method() != "OPTIONS") {
        response = co_await next(std::move(request));
    }
    addCorsHeaders(response);
    if (*origin != "*") {
        // The answer depends on the caller's origin, so caches must keep them apart.
        response.setHeader("Access-Control-Allow-Origin", *origin);
        response.setHeader("Vary", "Origin");
    }
    co_return response;
}

QCoro::Task<http::Response> authenticate(runtime::AppHost* host, http::Handler next, http::Request request) {
    if (request.headChecked()) {
        co_return co_await next(std::move(request)); // its key was confirmed before its body was read
    }
    const std::optional<QByteArray> key = request.header("x-api-key");
    if (!key) {
        co_return jsonResponse(Json{{"status", "unauthorized"}, {"message", "Missing API Key"}}, 401);
    }
    const KeyVerdict verdict = co_await ServerService(host).checkAPIKey(QString::fromUtf8(*key));
    qCDebug(lcAuth).noquote() << (verdict == KeyVerdict::Accepted ? "api key status true" : "api key status false");
    if (verdict == KeyVerdict::Accepted) {
        co_return co_await next(std::move(request));
    }
    // An agent without its own settings cannot judge any key: that is its fault, not the caller's,
    // and a page must be able to tell the two apart.
    if (verdict == KeyVerdict::NotSetUp) {
        co_return jsonResponse(Json{{"status", "error"}, {"message", notSetUpMessage(host).toStdString()}},
                               503);
    }
    // A backend that could not decide is not a wrong key: the caller should retry, not replace it.
    if (verdict == KeyVerdict::Unavailable) {
        co_return jsonResponse(Json{{"status", "error"}, {"message", "Authentication service unavailable"}},
                               503);
    }
    co_return jsonResponse(Json{{"status", "unauthorized"}, {"message", "Invalid Vornik API Key or Token"}},
                           401);
}

} // namespace

QString formatLogTime(std::chrono::system_clock::time_point time, QChar separator) {
    const auto sinceEpoch = duration_cast<microseconds>(time.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(sinceEpoch / 1000000);
    const auto fraction = static_cast<int>(sinceEpoch % 1000000);
    std::tm local{};
    localtime_r(&seconds, &local);
    QString text = QStringLiteral("%1-%2-%3%4%5:%6:%7.%8")
                       .arg(local.tm_year + 1900, 4, 10, QLatin1Char('0'))
                       .arg(local.tm_mon + 1, 2, 10, QLatin1Char('0'))
                       .arg(local.tm_mday, 2, 10, QLatin1Char('0'))
                       .arg(separator)
                       .arg(local.tm_hour, 2, 10, QLatin1Char('0'))
                       .arg(local.tm_min, 2, 10, QLatin1Char('0'))
                       .arg(local.tm_sec, 2, 10, QLatin1Char('0'))
                       .arg(fraction / 1000, 3, 10, QLatin1Char('0'));
    if (fraction % 1000 != 0) {
        text += QStringLiteral("%1").arg(fraction % 1000, 3, 10, QLatin1Char('0'));
    }
    return text;
}

QString formatElapsed(std::chrono::microseconds elapsed) {
    const auto total = elapsed.count();
    return QStringLiteral("%1:%2:%3.%4")
        .arg(total / 3600000000LL)
        .arg(total / 60000000LL % 60, 2, 10, QLatin1Char('0'))
        .arg(total / 1000000LL % 60, 2, 10, QLatin1Char('0'))
        .arg(total % 1000000LL, 6, 10, QLatin1Char('0'));
}

void addCorsHeaders(http::Response& response) {
    response.setHeader("Access-Control-Allow-Origin", "*");
    response.setHeader("Access-Control-Allow-Methods", "GET, POST, DELETE, OPTIONS");
    response.setHeader("Access-Control-Allow-Headers",
                       "Origin, Content-Type, x-api-key, Authorization, Last-Event-ID");
}

http::Stage requestLogMiddleware() {
    return [](http::Handler next) -> http::Handler {
        return [next = std::move(next)](http::Request request) { return logRequest(next, std::move(request), false); };
    };
}

http::Stage corsMiddleware(const runtime::AppHost* host) {
    return [host](http::Handler next) -> http::Handler {
        return [host, next = std::move(next)](http::Request request) {
            return cors(host, next, std::move(request));
        };
    };
}

http::Handler headCheck(runtime::AppHost* host) {
    const auto letBodyCome = [](http::Request /*head*/) -> QCoro::Task<http::Response> {
        http::Response response;
        response.status = 100;
        co_return response;
    };
    // A refusal is logged like any answer; a head let through is logged once, with its answer.
    const http::Stage logRefusals = [](http::Handler next) -> http::Handler {
        return [next = std::move(next)](http::Request request) { return logRequest(next, std::move(request), true); };
    };
    // A pre-flight needs no key: it is let through here and answered by the CORS stage of the pipeline.
    const http::Stage passPreflight = [letBodyCome](http::Handler next) -> http::Handler {
        return [next = std::move(next), letBodyCome](http::Request request) {
            return request.method() == "OPTIONS" ? letBodyCome(std::move(request)) : next(std::move(request));
        };
    };
    return http::buildPipeline(
        {logRefusals, hostMiddleware(host), passPreflight, corsMiddleware(host), authMiddleware(host)},
        letBodyCome);
}

http::Stage authMiddleware(runtime::AppHost* host) {
    return [host](http::Handler next) -> http::Handler {
        return [host, next = std::move(next)](http::Request request) {
            return authenticate(host, next, std::move(request));
        };
    };
}

} // namespace app
