#pragma once

#include "call_admission.h"
#include "document_worker/worker_pool.h"
#include "job_store.h"

namespace host {

/// What the work of one print service shares across its threads; each part is safe to use from
/// any of them.
struct PrintContext {
    CallAdmission& admission;
    JobStore& jobs;
    documentworker::WorkerPool& workers;
};

} // namespace host
