#include "jobs.h"

#include "app/api/routes/route_support.h"
#include "app/printing/print_service_client.h"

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

http::Response jobResponse(const JobAnswer& answer) {
    if (answer.errorCode.isEmpty()) {
        return jsonResponse(Json{{"status", "success"}, {"job", cborToJson(answer.job)}});
    }
    if (answer.errorCode == QLatin1String("JOB_NOT_FOUND")) {
        return errorResponse("Job not found", 404);
    }
    if (answer.errorCode == QLatin1String("JOB_FINISHED")) {
        return errorResponse(utf8(answer.message), 409);
    }
    // Nothing is known about the job: not "not found", not an error of the job's own.
    if (answer.errorCode == printing::kCupsUnavailable) {
        return errorResponse("CUPS scheduler unavailable", 503);
    }
    if (answer.errorCode == printing::kServiceBusy) {
        return errorResponse(utf8(answer.message), 503);
    }
    return errorResponse(utf8(answer.message), 200);
}

QCoro::Task<http::Response> answerJob(runtime::AppHost* host, http::Request request, bool cancel) {
    const qint64 id = jobIdOf(request);
    if (id < 1) {
        co_return errorResponse("Job not found", 404);
    }
    try {
        const PrintServiceClient client = printServiceClient(host);
        JobAnswer answer;
        if (cancel) {
            answer = co_await client.cancelJob(id);
        } else {
            answer = co_await client.jobState(id);
        }
        co_return jobResponse(answer);
    } catch (const std::exception& error) {
        co_return serviceFailureResponse(error);
    }
}

} // namespace

QCoro::Task<http::Response> handleGetJob(runtime::AppHost* host, http::Request request) {
    return answerJob(host, std::move(request), false);
}

QCoro::Task<http::Response> handleCancelJob(runtime::AppHost* host, http::Request request) {
    return answerJob(host, std::move(request), true);
}

} // namespace app
