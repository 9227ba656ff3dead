#include "velkardune/persistence/plovercast/client_pool.h"

#include "velkardune/persistence/plovercast/shared.h"

namespace velkardune::plovercast {
namespace {

constexpr double kTimeoutSeconds = 15.0;

constinit Library exit_stack{"contextlib"_k, "ExitStack"_k};

// A client with the lock that is held while it is lent. Nobody ever waits for that lock.
using Loan = std::array<Object, 2>;

Object new_client() {
  return call_method(global("httpx"_k), "Client"_k, {},
                     {{"http2"_k, true}, {"timeout"_k, kTimeoutSeconds}});
}

bool try_lock(Handle lock) {
  return truth(call_method(lock, "acquire"_k, {false}));
}

Loan lend_new_spare(Handle transport) {
  Loan loan{new_client(), from_threading("Lock"_k)};
  const auto& [client, lock] = loan;
  call_method(lock, "acquire"_k);
  call_method(attr(transport, "_spare_clients"_k), "append"_k, {tuple_of({client, lock})});
  // Asked after the append: a `close` on another thread then cannot miss this client.
  if (truth(attr(transport, "_closed"_k))) call_method(client, "close"_k);
  return loan;
}

Loan lend(Handle transport) {
  Loan first{attr(transport, "_client"_k), attr(transport, "_client_lock"_k)};
  if (try_lock(first[1])) return first;
  for (const Object& spare : elements_of(attr(transport, "_spare_clients"_k))) {
    Loan loan = unpack_pair(spare);
    if (try_lock(loan[1])) return loan;
  }
  return lend_new_spare(transport);
}

}  // namespace

void open_clients(Handle transport, Handle client) {
  set_attrs(transport, {{"_client"_k, client.is_none() ? new_client() : borrow(client)},
                        {"_owns_client"_k, client.is_none()},
                        {"_client_lock"_k, from_threading("Lock"_k)},
                        {"_spare_clients"_k, list_of()},
                        {"_closed"_k, false}});
}

Object send_request(Handle transport, Key method, Handle url, Entries keywords) {
  if (!truth(attr(transport, "_owns_client"_k))) {
    return call_method(attr(transport, "_client"_k), method, {url}, keywords);
  }
  const Loan loan = lend(transport);
  return try_finally([&] { return call_method(loan[0], method, {url}, keywords); },
                     [&] { call_method(loan[1], "release"_k); });
}

void close_clients(Handle transport) {
  if (!truth(attr(transport, "_owns_client"_k))) return;
  set_attr(transport, "_closed"_k, true);
  // The stack goes on when one client fails to close.
  with(call(exit_stack), [&](Handle stack) {
    for (const Object& spare : elements_of(attr(transport, "_spare_clients"_k))) {
      call_method(stack, "callback"_k, {attr(item(spare, 0), "close"_k)});
    }
    call_method(attr(transport, "_client"_k), "close"_k);
  });
}

}  // namespace velkardune::plovercast
