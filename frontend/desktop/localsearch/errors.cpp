// The sentinel errors of the index alone; the rest are extraction's, which the index shares.
#include "frontend/desktop/localsearch/localsearch.h"

namespace tessaron::localsearch {

const core::Error ErrPermissionDenied = core::Error::New("localsearch: permission denied");
const core::Error ErrStoreClosed = core::Error::New("localsearch: store is closed");
const core::Error ErrSensitiveExcluded =
    core::Error::New("localsearch: excluded by default HIP2 sensitivity firewall");

}  // namespace tessaron::localsearch
