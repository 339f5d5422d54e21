// The backend of the network lines (rfc2217://, socket://), on every system.
#pragma once

#include "platform/serial/com_backend.h"

extern const ComBackend kComNetBackend;
