// The newest answer, in one row of the tracking database. Each read and each write has a
// connection of its own, so threads share nothing and SQLite's file locks do the rest.
#include "velkardune/submissions/earnings/earnings.h"

namespace velkardune::earnings {
namespace {

constinit Library path_exists{"os.path"_k, "exists"_k};
constinit Library operational_error{"sqlite3"_k, "OperationalError"_k};
constinit Library sqlite_connect{"sqlite3"_k, "connect"_k};

// The text before and after the table's name.
struct Statement {
  std::string_view head;
  std::string_view tail;

  Object on_table_of(Handle cache) const {
    return concat({head, text_form(attr(cache, "_TABLE"_k)), tail});
  }
};

// SQLite stores this text in the file as it stands, blanks included.
constexpr Statement kCreate{"CREATE TABLE IF NOT EXISTS ", R"( (
                    cache_id INTEGER PRIMARY KEY CHECK(cache_id = 1),
                    payload_json TEXT NOT NULL,
                    wallet_address TEXT,
                    fetched_at REAL NOT NULL
                ))"};
constexpr Statement kSelect{"SELECT payload_json, wallet_address, fetched_at FROM ",
                            " WHERE cache_id = 1"};
constexpr Statement kUpsert{
    "INSERT INTO ",
    " (cache_id, payload_json, wallet_address, fetched_at) VALUES (1, ?, ?, ?) "
    "ON CONFLICT(cache_id) DO UPDATE SET payload_json = excluded.payload_json, "
    "wallet_address = excluded.wallet_address, fetched_at = excluded.fetched_at"};

void initialise(Handle self, Handle db_path, Handle timeout_seconds) {
  set_attr(self, "_db_path"_k, db_path);
  set_attr(self, "_timeout_seconds"_k, timeout_seconds);
}

Object open_default(Handle cls, Handle data_dir) {
  constexpr Key kStore = "velkardune.local_server.store"_k;
  const Object default_path = import_from(kStore, "default_db_path"_k);
  const Object resolve_path = import_from(kStore, "resolve_sqlite_db_path"_k);
  return callee(cls)(
      {data_dir.is_none() ? callee(default_path)() : callee(resolve_path)({data_dir})});
}

// `create` is about the table. SQLite makes a missing file either way.
Object connect(Handle self, Handle create) {
  Object connection = callee(sqlite_connect)(
      {attr(self, "_db_path"_k), {"timeout"_k, attr(self, "_timeout_seconds"_k)}});
  undo_on_error(
      [&] {
        if (truth(create)) callee(connection, "execute"_k)({kCreate.on_table_of(self)});
      },
      [&] { callee(connection, "close"_k)(); });
  return connection;
}

template <class Body>
auto with_connection(Handle self, bool create, const Body& body) {
  const Object connection = callee(self, "_connect"_k)({{"create"_k, create}});
  return try_finally([&] { return body(connection); }, [&] { callee(connection, "close"_k)(); });
}

// A missing table or column, or a lock that outlasts the time-out, reads as no row.
Object select_row(Handle self, Handle connection) {
  return none_on({operational_error}, [&] {
    return callee(callee(connection, "execute"_k)({kSelect.on_table_of(self)}), "fetchone"_k)();
  });
}

Object read(Handle self) {
  // Other readers tell an empty database from none, so a read must not leave one behind.
  if (!truth(callee(path_exists)({attr(self, "_db_path"_k)}))) return none();
  const Object row = with_connection(
      self, /*create=*/false, [&](Handle connection) { return select_row(self, connection); });
  if (row.is_none()) return none();
  return dict_of({{"payload_json"_k, item(row, 0)},
                  {"wallet_address"_k, item(row, 1)},
                  {"fetched_at"_k, item(row, 2)}});
}

void write(Handle self, Handle payload_json, Handle fetched_at, Handle wallet_address) {
  const Object row = tuple_of({payload_json, wallet_address, fetched_at});
  with_connection(self, /*create=*/true, [&](Handle connection) {
    with(connection, [&] { callee(connection, "execute"_k)({kUpsert.on_table_of(self), row}); });
  });
}

}  // namespace

Class cache_class() {
  return Class("SqliteEarningsCache", "The newest central answer, in the tracking database.")
      .constant("_TABLE"_k, "contributor_earnings_cache")
      .method<initialise>("__init__(self, db_path: Any, *, timeout_seconds: float = 5.0) -> None")
      .class_method<open_default>(
          "open_default(cls, data_dir: str | None = None) -> SqliteEarningsCache",
          "Return a cache on the tracking database of the data directory. Nothing is opened.")
      .method<connect>("_connect(self, *, create: bool) -> Any")
      .method<read>("read_contributor_earnings_cache(self) -> dict[str, Any] | None",
                    "Return the stored row, or None. Never creates the database.")
      .method<write>(
          "write_contributor_earnings_cache(self, *, payload_json: str, fetched_at: float, "
          "wallet_address: str | None) -> None",
          "Replace the stored row, creating the database and the table where needed.");
}

}  // namespace velkardune::earnings
