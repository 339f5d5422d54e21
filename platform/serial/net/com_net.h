// The backend of the network lines (rfc2217://, socket://), on every system.
#pragma once

#include "com_backend.h"

extern const ComBackend kComNetBackend;
