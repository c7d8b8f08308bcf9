#pragma once

#include "print_context.h"
#include "print_service/print_service.h"

namespace host {

/// Prints one image on one page of widthMm x heightMm, no margins, the image fitted and centred,
/// landscape when the paper is wider than high, with no dialog. An empty printer name means the
/// current printer; a name is a display name, or else a CUPS queue name. The receipt once CUPS
/// accepted the job, else PrinterNotFound (checked before the image), PaperNotOffered,
/// ImageInvalid, PrintFailed (a queue with no driver, or CUPS refused; the reason goes to the
/// log), SchedulerUnavailable or ShuttingDown. The job must be valid (ImageJob::validate()).
/// Takes the job by value so that its bytes can be let go once no longer needed.
[[nodiscard]] printing::Result<printing::PrintReceipt> printImage(printing::ImageJob job,
                                                                  PrintContext& context);

} // namespace host
