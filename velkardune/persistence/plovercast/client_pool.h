// The HTTP clients of a transport.
//
// httpx's synchronous client corrupts an HTTP/2 connection that threads share. A transport that
// makes its own client therefore lends each request a long-lived client of its own: `_client`
// first, and spare ones, which are made only while all are busy. A client that was handed in is
// used as it is and never closed.
#pragma once

#include "common/object.h"

namespace velkardune::plovercast {

// `client` is None when the transport is to make its own.
void open_clients(Handle transport, Handle client);

// `client.method(url, **keywords)`, which returns the answer with its body read.
Object send_request(Handle transport, Key method, Handle url, Entries keywords);

void close_clients(Handle transport);

}  // namespace velkardune::plovercast
