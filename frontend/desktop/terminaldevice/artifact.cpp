#include "frontend/desktop/terminaldevice/terminaldevice.h"
