#include "frontend/desktop/terminalrunner/execute.h"
