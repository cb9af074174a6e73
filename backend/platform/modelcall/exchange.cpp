/*
 * Defines the one object whose address keys the organisation in a context.
 */
#include "backend/platform/modelcall/exchange.h"

namespace tessaron::modelcall {

const char inferenceOrganizationKey = 0;

}  // namespace tessaron::modelcall
