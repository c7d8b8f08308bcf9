#include "jobs.h"

#include "app/api/routes/route_support.h"

#include <limits>

namespace app {

using namespace routes;

namespace {

// The id is the last path segment: plain decimal digits naming a positive 32-bit job id (what
// CUPS hands out). Anything else names no job.
qint64 jobIdOf(const http::Request& request) {
    const QString segment = request.path().section(u'/', -1);
    if (segment.isEmpty() || segment.size() > 10 ||
        !std::all_of(segment.cbegin(), segment.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; })) {
        return 0;
    }
    const qint64 id = segment.toLongLong();
    return id <= std::numeric_limits<int>::max() ? id : 0;
}

QCoro::Task<http::Response> answerJob(runtime::AppHost* host, http::Request request, bool cancel) {
    const qint64 id = jobIdOf(request);
    if (id < 1) {
        co_return errorResponse("Job not found", 404);
    }
    printing::PrintService* service = printServiceOf(host);
    if (service == nullptr) {
        co_return noServiceResponse();
    }
    // Not a conditional expression: GCC 12 miscompiles a co_await inside one.
    printing::Result<printing::JobRecord> job;
    if (cancel) {
        job = co_await service->cancel(id);
    } else {
        job = co_await service->job(id);
    }
    if (!job.ok()) {
        co_return errorResponse(job.error());
    }
    co_return jsonResponse(Json{{"status", "success"}, {"job", jobJson(job.value())}});
}

} // namespace

QCoro::Task<http::Response> handleGetJob(runtime::AppHost* host, http::Request request) {
    return answerJob(host, std::move(request), false);
}

QCoro::Task<http::Response> handleCancelJob(runtime::AppHost* host, http::Request request) {
    return answerJob(host, std::move(request), true);
}

} // namespace app
