// The output of `lpstat -lp` read into the description-to-queue mapping, then looked up.
#include "print_service/cups_name_mapping.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString output = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const host::CupsNameMapping mapping = host::parseCupsNameMapping(output);
    for (auto it = mapping.cbegin(); it != mapping.cend(); ++it) {
        (void)host::findMapped(mapping, it.key());
        (void)host::cupsNameFor(it.key(), mapping);
    }
    (void)host::cupsNameFor(output.left(40), mapping);
    return 0;
}
