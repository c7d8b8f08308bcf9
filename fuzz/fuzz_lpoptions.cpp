// The output of `lpoptions -p QUEUE -l` read into paper sizes, custom "w<pt>h<pt>" names included.
#include "host/print_service/paper_sizes.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString output = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QStringList names = host::parsePaperSizeNames(output);
    (void)host::paperSizeRecords(names);
    (void)host::lookupPaperSize(output.left(64));
    return 0;
}
