#pragma once

#include "app_export.h"
#include "http/request.h"
#include "http/response.h"

#include <QByteArray>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace app {

/// A raw print request as its JSON body gives it.
struct RawPrint {
    QString printer;
    QByteArray image;
    double width = 0;
    double height = 0;
    qint64 copies = 0;
    QString jobName;
};

/// The print job of a POST /v1/print/raw body, in the order of the rules: JSON, the kinds of
/// "image" and "printer", their presence (nothing: a 400), the Base64, then the optional keys.
/// Throws std::exception with a description for the rest (a 500). Safe on any thread: it reads
/// only the request it is given.
APP_EXPORT std::optional<RawPrint> readRawPrint(const http::Request& request);

// The print routes. Each answers an envelope and never throws: a missing parameter
// is a 400, any other failure a 500 with its description; a failed print is a 200 error map.

/// POST /v1/print/raw with a JSON body
APP_EXPORT QCoro::Task<http::Response> handlePrintRaw(http::Request request);
/// GET /v1/print/url?url=&printer=&width=&height=&copies=
APP_EXPORT QCoro::Task<http::Response> handlePrintUrl(http::Request request);

} // namespace app
