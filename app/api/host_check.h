#pragma once

#include "http/handler.h"
#include "runtime/app_host.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace app {

/// The host a request is addressed to, as runtime::normalizedHost() writes it: the authority of an
/// absolute-form target, else the Host header, without the port. Nothing when the request names
/// none (an HTTP/1.0 client); an empty text when what it names is not a host.
std::optional<QString> requestHost(const http::Request& request);

/// True for a host this agent answers to: a loopback name ("localhost" and names under it) or
/// address, an address of one of this machine's interfaces, or one of `allowedHosts`. A request
/// that names no host passes too: browsers always name one.
bool isAllowedHost(const std::optional<QString>& host, const QStringList& allowedHosts);

/// Answers 403 {"status":"error","message":"Host not allowed"} (without CORS headers) to a request
/// whose host is not allowed (see isAllowedHost; the allowedHosts of `host`'s settings, none for a
/// null host): a web page that points its own domain name at this machine (DNS rebinding) then
/// cannot talk to the agent as its own origin.
http::Stage hostMiddleware(const runtime::AppHost* host);

} // namespace app
