// The HTTP clients of a transport.
//
// httpx's synchronous client corrupts an HTTP/2 connection that threads share. A transport that
// makes its own client therefore lends each request a long-lived client of its own: `_client`
// first, and spare ones, which are made only while all are busy. A client that was handed in is
// lent the same way, to one request at a time, and never closed.
//
// A connection that has failed stays failed inside httpx: after a GOAWAY every later request on it
// fails at once. So a client of ours whose request fails at the connection level, for any reason
// but a time-out, is closed and replaced before its loan ends.
#pragma once

#include "common/call.h"
#include "common/object.h"

namespace velkardune::plovercast {

// `client` is None when the transport is to make its own.
void open_clients(Handle transport, Handle client);

// `client.method(*arguments, **keywords)`, which returns the answer with its body read.
Object send_request(Handle transport, Key method, CallArguments arguments);

void close_clients(Handle transport);

}  // namespace velkardune::plovercast
