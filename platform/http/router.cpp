#include "router.h"

#include <memory>

namespace http {

namespace {

using RouteList = QList<std::pair<Router::Entry, Handler>>;

// "/a/*" stands for "/a/" and one more segment that is neither empty nor holds a "/".
bool matches(const QString& pattern, const QString& path) {
    if (!pattern.endsWith(QLatin1String("/*"))) {
        return pattern == path;
    }
    const QStringView prefix = QStringView(pattern).chopped(1);
    return path.size() > prefix.size() && path.startsWith(prefix) && path.indexOf(u'/', prefix.size()) < 0;
}

// Coroutines get their state by value: a capturing coroutine lambda would read its captures
// through the closure, which may be gone by the time the coroutine resumes.
QCoro::Task<Response> route(std::shared_ptr<const RouteList> routes, Request request) {
    // Methods are case-sensitive (the reader refuses ones it does not know, "get" among them).
    const QByteArray method = request.method();
    const QString path = request.path();
    for (const auto& [entry, handler] : *routes) {
        if (entry.method == method && matches(entry.path, path)) {
            co_return co_await handler(std::move(request));
        }
    }
    co_return Response::text(404, "Route not found");
}

// HEAD answers with the length a GET would get (RFC 9110), only without the body.
QCoro::Task<Response> emptyForHead(Handler next, Request request) {
    Response response = co_await next(std::move(request));
    response.setHeader("content-length", QByteArray::number(response.body.size()));
    response.body.clear();
    co_return response;
}

} // namespace

void Router::add(QByteArray method, QString path, Handler handler, std::optional<Stage> stage) {
    m_entries.append(Entry{std::move(method), std::move(path), std::move(handler), std::move(stage)});
}

void Router::get(const QString& path, const Handler& handler) {
    add("HEAD", path, handler, headStage());
    add("GET", path, handler);
}

void Router::post(const QString& path, const Handler& handler) {
    add("POST", path, handler);
}

Handler Router::handler() const {
    // Each entry's stage is applied once, here, not per request.
    auto routes = std::make_shared<RouteList>();
    for (const Entry& entry : m_entries) {
        routes->append({entry, entry.stage ? (*entry.stage)(entry.handler) : entry.handler});
    }
    return [routes = std::shared_ptr<const RouteList>(std::move(routes))](Request request) {
        return route(routes, std::move(request));
    };
}

Stage headStage() {
    return [](Handler next) -> Handler {
        return [next = std::move(next)](Request request) { return emptyForHead(next, std::move(request)); };
    };
}

Handler buildPipeline(const QList<Stage>& stages, Handler inner) {
    Handler handler = std::move(inner);
    for (auto stage = stages.crbegin(); stage != stages.crend(); ++stage) {
        handler = (*stage)(std::move(handler));
    }
    return handler;
}

} // namespace http
