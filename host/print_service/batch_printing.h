#pragma once

#include "print_context.h"
#include "print_service/print_service.h"

namespace host {

/// Prints a batch as one job, its documents in their order. Raw bytes go as one raw document,
/// one after another; text alone as one text document, each text starting a page; images and
/// PDFs are each prepared as their own print would be (side by side in document workers), then
/// joined in order into one PDF in a worker, so that nothing is sent before every document is
/// ready. A document that cannot be prepared, or whose paper the printer does not offer, is
/// InvalidArguments naming its index; nothing is printed then. The receipt counts the documents
/// and the pages the agent laid out. The job must be valid (BatchJob::validate()).
[[nodiscard]] printing::Result<printing::PrintReceipt> printBatch(printing::BatchJob batch,
                                                                  PrintContext& context);

} // namespace host
