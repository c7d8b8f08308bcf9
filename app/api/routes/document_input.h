#pragma once

#include "app/api/routes/route_support.h"

#include <optional>
#include <string_view>

// What the document routes (PDF, raw bytes) read alike from their JSON body.
namespace app::routes {

/// The Base64 text of the document under `key` (where it lies in the body); nothing when it is
/// absent, null or empty. Throws std::invalid_argument for a body that is not an object and a
/// member of the wrong kind.
std::optional<std::string_view> documentMember(const JsonBody& body, const char* key);

/// Reads "printer", "copies" and "jobName" into `job` (absent: the job's defaults). Throws
/// std::invalid_argument for a member of the wrong kind.
template <typename Job> void readJobMembers(const JsonBody& body, Job& job) {
    job.printerName = stringMember(body, "printer").value_or(QString());
    job.copies = integerMember(body, "copies", job.copies);
    job.jobName = stringMember(body, "jobName").value_or(job.jobName);
}

} // namespace app::routes
