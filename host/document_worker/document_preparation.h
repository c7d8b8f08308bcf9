#pragma once

#include "document_worker/worker_job.h"

#include "printing/cups_submission.h"

#include <QByteArrayView>

namespace documentworker {

/// What a worker does with one document: the PDF to print, written into `sink`. Runs in the
/// worker under its limits; reads only `input`. Running out of memory is reported as TooLarge,
/// an image that would need more memory than the limit allows is refused before it is decoded,
/// and everything the document itself refuses (not a PDF, damaged, encrypted, bad range, not an
/// image) comes back as Refused with the reader's reason. `output` says why the sink refused.
[[nodiscard]] WorkerAnswer prepareDocument(const WorkerJob& job, QByteArrayView input,
                                           const printing::DocumentSink& sink);

} // namespace documentworker
