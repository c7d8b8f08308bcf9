#include "app/api/host_check.h"

#include "app/api/envelope.h"
#include "runtime/settings.h"

#include <QHostAddress>
#include <QNetworkInterface>

namespace app {

namespace {

bool isPort(QByteArrayView text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "[::1]:4545" -> "[::1]", "localhost:4545" -> "localhost"; an empty text when the port is not one.
QByteArray withoutPort(const QByteArray& authority) {
    if (authority.startsWith('[')) {
        const qsizetype close = authority.indexOf(']');
        if (close < 0) {
            return {};
        }
        const QByteArray rest = authority.mid(close + 1);
        return rest.isEmpty() || (rest.startsWith(':') && isPort(QByteArrayView(rest).sliced(1)))
                   ? authority.left(close + 1)
                   : QByteArray();
    }
    const qsizetype colon = authority.lastIndexOf(':');
    if (colon < 0) {
        return authority;
    }
    return isPort(QByteArrayView(authority).sliced(colon + 1)) ? authority.left(colon) : QByteArray();
}

bool isOwnAddress(const QHostAddress& address) {
    if (address.isLoopback()) {
        return true;
    }
    QHostAddress plain = address;
    plain.setScopeId({});
    // Read each time: addresses come and go with the network; this path is taken only for a Host
    // that is an address other than loopback.
    const QList<QHostAddress> own = QNetworkInterface::allAddresses();
    return std::any_of(own.cbegin(), own.cend(), [&plain](QHostAddress candidate) {
        candidate.setScopeId({});
        return candidate.isEqual(plain, QHostAddress::ConvertV4MappedToIPv4);
    });
}

QCoro::Task<http::Response> checkHost(const runtime::AppHost* host, http::Handler next,
                                      http::Request request) {
    if (!isAllowedHost(requestHost(request),
                       host != nullptr ? host->settings().allowedHosts : QStringList())) {
        co_return jsonResponse(Json{{"status", "error"}, {"message", "Host not allowed"}}, 403);
    }
    co_return co_await next(std::move(request));
}

} // namespace

std::optional<QString> requestHost(const http::Request& request) {
    QByteArray authority;
    if (!request.target().startsWith('/') && request.target() != "*") {
        // An absolute-form target names the host itself; a Host header beside it does not count.
        const QByteArray target = request.target();
        const qsizetype start = target.indexOf("://");
        if (start < 0) {
            return QString();
        }
        authority = target.mid(start + 3);
        authority.truncate(
            std::min<qsizetype>(authority.indexOf('/') < 0 ? authority.size() : authority.indexOf('/'),
                                authority.indexOf('?') < 0 ? authority.size() : authority.indexOf('?')));
    } else if (const std::optional<QByteArray> header = request.header("host")) {
        authority = header->trimmed();
    } else {
        return std::nullopt;
    }
    const QByteArray host = withoutPort(authority);
    return host.isEmpty() ? QString() : runtime::normalizedHost(QString::fromUtf8(host));
}

bool isAllowedHost(const std::optional<QString>& host, const QStringList& allowedHosts) {
    if (!host) {
        return true;
    }
    if (host->isEmpty()) {
        return false;
    }
    if (*host == u"localhost" || host->endsWith(u".localhost")) {
        return true; // resolved to loopback by every resolver (RFC 6761), never by the page's DNS
    }
    if (allowedHosts.contains(*host)) {
        return true;
    }
    const QHostAddress address(*host);
    return !address.isNull() && isOwnAddress(address);
}

http::Stage hostMiddleware(const runtime::AppHost* host) {
    return [host](http::Handler next) -> http::Handler {
        return [host, next = std::move(next)](http::Request request) {
            return checkHost(host, next, std::move(request));
        };
    };
}

} // namespace app
