#pragma once

#include "handler.h"

#include <QList>

#include <optional>

namespace http {

/// The route table: entries are tried in registration order; the first whose method equals the
/// request's method exactly (methods are case-sensitive) and whose path equals the request's path
/// exactly (case kept, query left out) answers; a path that ends in "/*" takes any one further
/// non-empty segment in place of the "*" (the handler reads it from the path). Anything else gets
/// 404 "Route not found".
class Router {
public:
    struct Entry {
        QByteArray method; ///< as registered: "GET", "POST", ...
        QString path;
        Handler handler;
        std::optional<Stage> stage; ///< wraps the handler for this entry alone
    };

    void add(QByteArray method, QString path, Handler handler, std::optional<Stage> stage = std::nullopt);
    /// Registers two entries: HEAD first (wrapped in headStage()), then GET, same path and handler.
    void get(const QString& path, const Handler& handler);
    void post(const QString& path, const Handler& handler);

    [[nodiscard]] const QList<Entry>& entries() const { return m_entries; }

    /// The router as the innermost handler. The table is copied: later changes do not affect it.
    [[nodiscard]] Handler handler() const;

private:
    QList<Entry> m_entries;
};

/// Empties a HEAD answer: status and headers kept, "content-length" the length of the body a GET
/// would get, no body.
Stage headStage();

/// Wraps `inner` in `stages`, the first stage outermost.
Handler buildPipeline(const QList<Stage>& stages, Handler inner);

} // namespace http
