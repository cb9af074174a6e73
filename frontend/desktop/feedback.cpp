// In-app feedback.
#include "frontend/desktop/app.h"

namespace tessaron::desktop {

FeedbackSender newFeedbackSender(std::string_view /*webhook*/) { return nullptr; }

}  // namespace tessaron::desktop
