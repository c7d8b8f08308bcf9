#pragma once

#include "call_admission.h"
#include "document_worker/worker_pool.h"
#include "job_store.h"
#include "printing/printers.h"

namespace host {

/// What the work of one print service shares across its threads; each part is safe to use from
/// any of them.
struct PrintContext {
    CallAdmission& admission;
    JobStore& jobs;
    documentworker::WorkerPool& workers;
    /// The printers as this service sees them, with the scheduler deadline of every call.
    printing::Printers& printers;
};

} // namespace host
