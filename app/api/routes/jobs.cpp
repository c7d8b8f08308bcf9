/*
 * Lists print jobs, reads one and cancels one, turning the print service's results into JSON
 * answers. Every id and number from the URL passes through positiveNumber(), whose 0 means
 * unusable, so callers test for less than 1. Reading and cancelling share answerJob() and differ
 * only in the service call. Input is checked before the service is looked up, so a bad request
 * gets its 400 or 404 even when no service is there.
 */
#include "jobs.h"

#include "app/api/routes/route_support.h"

#include <limits>

namespace app {

using namespace routes;

namespace {

// Plain decimal digits naming a positive 32-bit number (what CUPS hands out as job ids); 0 for
// anything else.
qint64 positiveNumber(const QString& text) {
    // Ten digits are enough for 2147483647, the largest int, and few enough that toLongLong()
    // cannot overflow. Signs, spaces and non-ASCII digits are refused, so "+5" gives 0.
    if (text.isEmpty() || text.size() > 10 ||
        !std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; })) {
        return 0;
    }
    const qint64 value = text.toLongLong();
    // "4294967295" passes the length test but is beyond int, so it gives 0 as well.
    return value <= std::numeric_limits<int>::max() ? value : 0;
}

// The id is the last path segment. Anything else names no job.
qint64 jobIdOf(const http::Request& request) {
    // A path ending in a slash has an empty last segment, which gives 0 and so a 404.
    return positiveNumber(request.path().section(u'/', -1));
}

const QStringList kJobStates{QStringLiteral("pending"),    QStringLiteral("held"),
                             QStringLiteral("processing"), QStringLiteral("stopped"),
                             QStringLiteral("canceled"),   QStringLiteral("aborted"),
                             QStringLiteral("completed"),  QStringLiteral("unknown")};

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

QCoro::Task<http::Response> handleListJobs(runtime::AppHost* host, http::Request request) {
    printing::JobQuery query;
    if (const std::optional<QString> limit = request.queryValue(QStringLiteral("limit"))) {
        // Text that is not a number becomes 0 and fails the same range test as "0" or "201".
        query.limit = int(positiveNumber(*limit));
        if (query.limit < 1 || query.limit > printing::JobQuery::kMaxLimit) {
            co_return errorResponse("limit must be a whole number from 1 to 200", 400);
        }
    }
    if (const std::optional<QString> before = request.queryValue(QStringLiteral("before"))) {
        const qint64 id = positiveNumber(*before);
        if (id < 1) {
            co_return errorResponse("before must be a job id (a positive whole number)", 400);
        }
        // The cast loses nothing, as positiveNumber() never returns more than int holds.
        query.before = int(id);
    }
    if (const std::optional<QString> state = request.queryValue(QStringLiteral("state"))) {
        // The comparison is case-sensitive: "Completed" is refused, "completed" accepted.
        if (!kJobStates.contains(*state)) {
            co_return errorResponse(
                utf8(QStringLiteral("state must be one of: ") + kJobStates.join(QStringLiteral(", "))), 400);
        }
        query.state = *state;
    }
    printing::PrintService* service = printServiceOf(host);
    if (service == nullptr) {
        co_return noServiceResponse();
    }
    const printing::Result<QList<printing::JobRecord>> jobs = co_await service->jobs(query);
    if (!jobs.ok()) {
        co_return errorResponse(jobs.error());
    }
    // Made an array explicitly, so that no jobs reads as [] and not null.
    Json list = Json::array();
    for (const printing::JobRecord& job : jobs.value()) {
        list.push_back(jobJson(job));
    }
    co_return jsonResponse(Json{{"status", "success"}, {"jobs", std::move(list)}});
}

QCoro::Task<http::Response> handleGetJob(runtime::AppHost* host, http::Request request) {
    return answerJob(host, std::move(request), false);
}

QCoro::Task<http::Response> handleCancelJob(runtime::AppHost* host, http::Request request) {
    return answerJob(host, std::move(request), true);
}

} // namespace app
