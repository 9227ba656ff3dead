#include "velkardune/persistence/plovercast/client_pool.h"

#include "velkardune/persistence/plovercast/shared.h"

namespace velkardune::plovercast {
namespace {

constexpr double kTimeoutSeconds = 15.0;

constinit Library exit_stack{"contextlib"_k, "ExitStack"_k};

// A client with the lock that is held while it is lent. Nobody ever waits for that lock. A spare
// is kept as the list `[client, lock]`, and `place` is that list, or None for `_client`: where a
// replacement goes. The client is read only once its lock is held, since a loan may replace it.
struct Loan {
  Object client;
  Object lock;
  Object place;
};

Object new_client() {
  return callee(global("httpx"_k), "Client"_k)({{"http2"_k, true}, {"timeout"_k, kTimeoutSeconds}});
}

bool try_lock(Handle lock) {
  return truth(callee(lock, "acquire"_k)({false}));
}

// Asked once the client is in its place: a `close` on another thread then cannot miss it.
void close_if_transport_closed(Handle transport, Handle client) {
  if (truth(attr(transport, "_closed"_k))) callee(client, "close"_k)();
}

Loan lend_new_spare(Handle transport) {
  Loan loan{new_client(), from_threading("Lock"_k), none()};
  callee(loan.lock, "acquire"_k)();
  loan.place = list_of({loan.client, loan.lock});
  callee(attr(transport, "_spare_clients"_k), "append"_k)({loan.place});
  close_if_transport_closed(transport, loan.client);
  return loan;
}

Loan lend(Handle transport) {
  const Object first_lock = attr(transport, "_client_lock"_k);
  if (try_lock(first_lock)) return {attr(transport, "_client"_k), first_lock, none()};
  for (const Object& spare : elements_of(attr(transport, "_spare_clients"_k))) {
    Object lock = item(spare, 1);
    if (try_lock(lock)) return {item(spare, 0), std::move(lock), spare};
  }
  return lend_new_spare(transport);
}

// A time-out says nothing about the connection, and httpx drops a connection that timed out.
bool breaks_connection(const Error& error) {
  const Object httpx = global("httpx"_k);
  return error.is(attr(httpx, "TransportError"_k)) && !error.is(attr(httpx, "TimeoutException"_k));
}

// The broken client's close may fail too; the error of the request is the one to report.
void replace(Handle transport, const Loan& loan) {
  const Object fresh = new_client();
  if (loan.place.is_none()) {
    set_attr(transport, "_client"_k, fresh);
  } else {
    set_item(loan.place, 0, fresh);
  }
  close_if_transport_closed(transport, fresh);
  none_on({PyExc_Exception}, [&] { return callee(loan.client, "close"_k)(); });
}

}  // namespace

void open_clients(Handle transport, Handle client) {
  set_attrs(transport, {{"_client"_k, client.is_none() ? new_client() : borrow(client)},
                        {"_owns_client"_k, client.is_none()},
                        {"_client_lock"_k, from_threading("Lock"_k)},
                        {"_spare_clients"_k, list_of()},
                        {"_closed"_k, false}});
}

Object send_request(Handle transport, Key method, CallArguments arguments) {
  const auto send = [&](Handle client) { return callee(client, method)(arguments); };
  if (!truth(attr(transport, "_owns_client"_k))) {
    // The host's client stays as the host made it, and is held for the whole request. An error
    // that the lock swallows leaves no answer, and nothing is sent again.
    return or_none(with(attr(transport, "_client_lock"_k),
                        [&] { return send(attr(transport, "_client"_k)); }));
  }
  const Loan loan = lend(transport);
  const auto send_or_replace = [&] {
    return run_then([&] { return send(loan.client); },
                    [&](const Error* error) {
                      if (error != nullptr && breaks_connection(*error)) replace(transport, loan);
                    });
  };
  return try_finally(send_or_replace, [&] { callee(loan.lock, "release"_k)(); });
}

void close_clients(Handle transport) {
  if (!truth(attr(transport, "_owns_client"_k))) return;
  set_attr(transport, "_closed"_k, true);
  // The stack goes on when one client fails to close.
  with(callee(exit_stack)(), [&](Handle stack) {
    for (const Object& spare : elements_of(attr(transport, "_spare_clients"_k))) {
      callee(stack, "callback"_k)({attr(item(spare, 0), "close"_k)});
    }
    callee(attr(transport, "_client"_k), "close"_k)();
  });
}

}  // namespace velkardune::plovercast
