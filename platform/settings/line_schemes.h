// The kinds of network line, each registered once here by its scheme and the
// form of its URL. The settings check a port's URL against this list; the
// port table finds a kind's line (its backend, its view in ovik3ctl ports)
// by the scheme: kLineKind_ID in platform/serial/ (line_kinds.h).
//
//   X(id, "scheme", form): id names the kind in code, form is a PortUrlForm
//   of port_url.h
#pragma once

#define OVIK3_LINE_SCHEMES(X)                                                                      \
    X(rfc2217, "rfc2217", kHostAndPort)                                                            \
    X(socket, "socket", kHostAndPort)
