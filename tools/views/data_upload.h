// tessaron-data-upload, a development driver of the data-uploads registry (not installed with
// the application), over streams so tests drive it in-process:
//   tessaron-data-upload --backend ADDR --bearer-file F --setup ID --revision N
//                        [--request-id R] FILE
// runs the checks and the chunked transfer of an upload of FILE into the source ID at revision
// N, as the desktop does once its dialog has answered, against the backend at ADDR (plain text
// only for localhost and 127.0.0.1, TLS otherwise) with the bearer read from F (never printed).
// Each "data:upload" payload goes to out as one JSON line {"event"}, then the result as
// {"result"}. A second run with the result's request id resumes at the backend's acknowledged
// position. Exit status 0 when the upload is complete, 1 on a failure (its sentence on err, or
// the result's "error"), 2 for a usage error.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace tessaron::views::driver {

int RunDataUpload(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tessaron::views::driver
