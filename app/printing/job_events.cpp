#include "job_events.h"

namespace app {

JobEvents* JobEvents::instance() {
    static JobEvents events;
    return &events;
}

} // namespace app
