// The network lines (rfc2217://, socket://), on every system: their kinds of
// line, kLineKind_rfc2217 and kLineKind_socket (line_kinds.h).
#pragma once

#include "platform/serial/line_kinds.h" // IWYU pragma: export
