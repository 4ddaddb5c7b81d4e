// The registry store of the substitute machine: one SQLite file in VELQO_HOME holding both
// roots. Every call opens the file, works in one transaction and closes it again, so a killed
// process or a second writer never sees or leaves half a change.
#include "platform/registry_store.h"

#include <locale.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cwctype>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/folders.h"
#include "platform/paths.h"
#include "platform/utf8.h"

namespace launcher::platform {

namespace {

// Marks the file as ours: a SQLite file of another program is not taken for a registry.
constexpr int store_application_id = 0x56524547;  // "VREG"
constexpr int busy_timeout_ms = 15000;
constexpr sqlite3_int64 classes_root_id = 1;
constexpr sqlite3_int64 local_machine_id = 2;

constexpr const char* schema_sql =
    "CREATE TABLE keys(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL, name TEXT NOT NULL, folded TEXT NOT NULL);"
    "CREATE UNIQUE INDEX keys_by_parent ON keys(parent, folded);"
    "CREATE TABLE vals(key INTEGER NOT NULL, name TEXT NOT NULL, folded TEXT NOT NULL, data TEXT NOT NULL,"
    " PRIMARY KEY(key, folded)) WITHOUT ROWID;"
    "INSERT INTO keys VALUES(1, 0, 'HKEY_CLASSES_ROOT', 'HKEY_CLASSES_ROOT');"
    "INSERT INTO keys VALUES(2, 0, 'HKEY_LOCAL_MACHINE', 'HKEY_LOCAL_MACHINE');";

std::size_t utf16_units(std::wstring_view text) {
  std::size_t n = 0;
  for (wchar_t wc : text) n += static_cast<char32_t>(wc) > 0xFFFF ? 2 : 1;
  return n;
}

// Names compare in upper case, as the platform's registry does; the fold must not depend on the
// process's locale, or two processes would disagree about which names are equal.
std::string fold(std::wstring_view name) {
  static const locale_t utf8_locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  std::wstring out(name);
  for (auto& c : out) {
    if (utf8_locale != static_cast<locale_t>(nullptr)) {
      c = static_cast<wchar_t>(::towupper_l(static_cast<wint_t>(c), utf8_locale));
    } else if (c >= L'a' && c <= L'z') {
      c = static_cast<wchar_t>(c - L'a' + L'A');
    }
  }
  return to_utf8(out);
}

// "A\B\C" -> {"A", "B", "C"}; empty components (doubled or outer backslashes) are skipped.
std::vector<std::wstring> split_key(std::wstring_view key) {
  std::vector<std::wstring> parts;
  std::size_t start = 0;
  while (start <= key.size()) {
    std::size_t end = key.find(L'\\', start);
    if (end == std::wstring_view::npos) end = key.size();
    if (end > start) parts.emplace_back(key.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

sqlite3_int64 root_id(registry_root root) {
  return root == registry_root::classes_root ? classes_root_id : local_machine_id;
}

std::string store_file() { return native_path(registry_store_path()); }

std::string folder_of(const std::string& file) {
  const auto slash = file.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return file.substr(0, slash);
}

bool file_present(const std::string& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0;
}

// A file or folder without any write permission bit counts as read-only for everybody,
// the administrator included, as the platform's read-only attribute does.
bool entry_writable(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return false;
  return ::access(path.c_str(), W_OK) == 0;
}

// Writing needs the file (when present) and its folder (for the journal) to be writable.
bool store_writable(const std::string& file) {
  if (file_present(file) && !entry_writable(file)) return false;
  return entry_writable(folder_of(file));
}

// A damaged store is reported once per process and file on standard error; it is never
// replaced or repaired behind the user's back.
void report_damage(const std::string& file, const std::string& what) {
  static std::mutex guard;
  static std::set<std::string> reported;
  std::lock_guard<std::mutex> lock(guard);
  if (!reported.insert(file).second) return;
  std::fprintf(stderr,
               "velqo registry: the store file %s is damaged (%s); it is kept as it is, reads find nothing "
               "and writes are refused. Move it away to start with an empty registry.\n",
               file.c_str(), what.c_str());
  std::fflush(stderr);
}

class statement {
 public:
  statement(sqlite3* db, const char* sql) : db_(db) { rc_ = ::sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~statement() { ::sqlite3_finalize(stmt_); }
  statement(const statement&) = delete;
  statement& operator=(const statement&) = delete;

  [[nodiscard]] int prepared() const { return rc_; }
  statement& bind(int index, sqlite3_int64 value) {
    if (stmt_ != nullptr) ::sqlite3_bind_int64(stmt_, index, value);
    return *this;
  }
  statement& bind(int index, const std::string& text) {
    if (stmt_ != nullptr) ::sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error.
  int step() { return stmt_ == nullptr ? rc_ : ::sqlite3_step(stmt_); }
  [[nodiscard]] sqlite3_int64 integer(int column) const { return ::sqlite3_column_int64(stmt_, column); }
  [[nodiscard]] std::string text(int column) const {
    const auto* data = reinterpret_cast<const char*>(::sqlite3_column_text(stmt_, column));
    const int size = ::sqlite3_column_bytes(stmt_, column);
    return data == nullptr ? std::string() : std::string(data, static_cast<std::size_t>(size));
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_OK;
};

bool is_damage(int rc) { return (rc & 0xFF) == SQLITE_NOTADB || (rc & 0xFF) == SQLITE_CORRUPT; }

long code_for(int rc, bool writing) {
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return registry_error::success;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return registry_error::sharing_violation;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return registry_error::access_denied;
    case SQLITE_CANTOPEN:
      return writing ? registry_error::access_denied : registry_error::file_not_found;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      return writing ? registry_error::bad_database : registry_error::file_not_found;
    case SQLITE_FULL:
      return registry_error::disk_full;
    default:
      return writing ? registry_error::write_fault : registry_error::read_fault;
  }
}

// One connection for the length of one registry call.
class connection {
 public:
  connection() = default;
  ~connection() { ::sqlite3_close_v2(db_); }
  connection(const connection&) = delete;
  connection& operator=(const connection&) = delete;

  int open(const std::string& file, int flags) {
    const int rc = ::sqlite3_open_v2(file.c_str(), &db_, flags, nullptr);
    if (rc == SQLITE_OK) {
      ::sqlite3_busy_handler(db_, &connection::wait_while_busy, this);
      ::sqlite3_extended_result_codes(db_, 1);
    }
    return rc;
  }
  int exec(const char* sql) { return ::sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }
  [[nodiscard]] sqlite3* db() const { return db_; }
  [[nodiscard]] std::string message() const { return db_ == nullptr ? std::string("out of memory") : ::sqlite3_errmsg(db_); }

 private:
  // SQLite's own busy timeout backs off to sleeps of 100 ms, so a writer that waits for another
  // one that writes without pause may never see the store free. Short sleeps catch the gaps.
  static int wait_while_busy(void* self, int count) {
    auto* c = static_cast<connection*>(self);
    const auto now = std::chrono::steady_clock::now();
    if (count == 0) c->busy_since_ = now;
    if (now - c->busy_since_ > std::chrono::milliseconds(busy_timeout_ms)) return 0;
    std::this_thread::sleep_for(std::chrono::microseconds(count < 20 ? 200 : 1000));
    return 1;
  }

  sqlite3* db_ = nullptr;
  std::chrono::steady_clock::time_point busy_since_{};
};

enum class layout { ours, empty, foreign };

// Whether the open file holds our tables, nothing yet (a new or zero-length file), or something else.
int read_layout(connection& c, layout& result) {
  statement id(c.db(), "PRAGMA application_id");
  int rc = id.step();
  if (rc != SQLITE_ROW) return rc;
  const auto application_id = id.integer(0);
  statement tables(c.db(), "SELECT count(*) FROM sqlite_master");
  rc = tables.step();
  if (rc != SQLITE_ROW) return rc;
  if (application_id == store_application_id) {
    result = layout::ours;
  } else if (application_id == 0 && tables.integer(0) == 0) {
    result = layout::empty;
  } else {
    result = layout::foreign;
  }
  return SQLITE_OK;
}

int create_schema(connection& c) {
  int rc = c.exec(schema_sql);
  if (rc != SQLITE_OK) return rc;
  const std::string pragma = "PRAGMA application_id = " + std::to_string(store_application_id);
  return c.exec(pragma.c_str());
}

// Finds the key's row; file_not_found when a component is missing.
long find_key(sqlite3* db, registry_root root, std::wstring_view key, sqlite3_int64& id) {
  id = root_id(root);
  for (const auto& part : split_key(key)) {
    statement s(db, "SELECT id FROM keys WHERE parent = ?1 AND folded = ?2");
    s.bind(1, id).bind(2, fold(part));
    const int rc = s.step();
    if (rc == SQLITE_DONE) return registry_error::file_not_found;
    if (rc != SQLITE_ROW) return -rc;
    id = s.integer(0);
  }
  return registry_error::success;
}

// Operations return a registry code; a negative result carries a SQLite code (-rc) to map.
using operation = long (*)(sqlite3*, void*);

long finish(connection& c, long result, bool writing, const std::string& file) {
  if (result >= 0) return result;
  const int rc = static_cast<int>(-result);
  if (is_damage(rc)) report_damage(file, c.message());
  return code_for(rc, writing);
}

// Runs a reading operation in one read transaction. A missing or empty store reads as an empty
// registry (served by an empty in-memory store, so nothing is created on disk).
template <typename Op>
long run_read(Op&& op, bool for_write = false) {
  const std::string file = store_file();
  connection c;
  bool use_memory = !file_present(file);
  if (!use_memory) {
    // Read-write when possible, so that a transaction left by a killed writer can be rolled back.
    const int flags = store_writable(file) ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
    int rc = c.open(file, flags);
    if (rc != SQLITE_OK) return finish(c, -rc, for_write, file);
    rc = c.exec("BEGIN");
    layout shape = layout::empty;
    if (rc == SQLITE_OK) rc = read_layout(c, shape);
    if (rc != SQLITE_OK) return finish(c, -rc, for_write, file);
    if (shape == layout::foreign) {
      report_damage(file, "not a registry store");
      return for_write ? registry_error::bad_database : registry_error::file_not_found;
    }
    if (shape == layout::ours) {
      const long result = op(c.db());
      c.exec("COMMIT");
      return finish(c, result, for_write, file);
    }
    use_memory = true;
  }
  connection memory;
  const int rc = memory.open(":memory:", SQLITE_OPEN_READWRITE);
  if (rc != SQLITE_OK || create_schema(memory) != SQLITE_OK) return registry_error::read_fault;
  return finish(memory, op(memory.db()), for_write, file);
}

// Runs a writing operation in one immediate transaction: committed whole or not at all.
template <typename Op>
long run_write(Op&& op) {
  const std::string file = store_file();
  if (!store_writable(file)) return registry_error::access_denied;
  connection c;
  int rc = c.open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (rc != SQLITE_OK) return finish(c, -rc, true, file);
  // The rollback journal (not WAL) keeps the store readable from a read-only folder. A commit is
  // the journal's removal: EXTRA flushes the folder after it, so that a power cut does not bring
  // the journal back and undo a record that later steps rely on (a version removed from the
  // record before its folder is deleted).
  rc = c.exec("PRAGMA synchronous = EXTRA");
  if (rc == SQLITE_OK) rc = c.exec("BEGIN IMMEDIATE");
  layout shape = layout::empty;
  if (rc == SQLITE_OK) rc = read_layout(c, shape);
  if (rc == SQLITE_OK && shape == layout::empty) {
    rc = create_schema(c);
    shape = layout::ours;
  }
  if (rc != SQLITE_OK) {
    c.exec("ROLLBACK");
    return finish(c, -rc, true, file);
  }
  if (shape == layout::foreign) {
    c.exec("ROLLBACK");
    report_damage(file, "not a registry store");
    return registry_error::bad_database;
  }
  const long result = op(c.db());
  if (result != registry_error::success) {
    c.exec("ROLLBACK");
    return finish(c, result, true, file);
  }
  rc = c.exec("COMMIT");
  if (rc != SQLITE_OK) {
    c.exec("ROLLBACK");
    return finish(c, -rc, true, file);
  }
  return registry_error::success;
}

// Nothing can be deleted from a store that does not exist; the file is not created for it.
bool store_missing() { return !file_present(store_file()); }

long step_done(statement& s) {
  const int rc = s.step();
  return rc == SQLITE_DONE ? registry_error::success : -static_cast<long>(rc);
}

long query_value(sqlite3* db, registry_root root, std::wstring_view key, std::wstring_view name, std::wstring& value) {
  sqlite3_int64 id = 0;
  const long found = find_key(db, root, key, id);
  if (found != registry_error::success) return found;
  statement s(db, "SELECT data FROM vals WHERE key = ?1 AND folded = ?2");
  s.bind(1, id).bind(2, fold(name));
  const int rc = s.step();
  if (rc == SQLITE_DONE) return registry_error::file_not_found;
  if (rc != SQLITE_ROW) return -rc;
  value = from_utf8(s.text(0));
  return registry_error::success;
}

}  // namespace

std::wstring registry_store_path() { return join_path(velqo_home(), L"registry.sqlite"); }

long reg_open_key(registry_root root, std::wstring_view key) {
  return run_read([&](sqlite3* db) {
    sqlite3_int64 id = 0;
    return find_key(db, root, key, id);
  });
}

long reg_open_key_for_write(registry_root root, std::wstring_view key) {
  if (!store_writable(store_file())) return registry_error::access_denied;
  return run_read(
      [&](sqlite3* db) {
        sqlite3_int64 id = 0;
        return find_key(db, root, key, id);
      },
      true);
}

long reg_create_key(registry_root root, std::wstring_view key) {
  return run_write([&](sqlite3* db) -> long {
    sqlite3_int64 id = root_id(root);
    for (const auto& part : split_key(key)) {
      statement find(db, "SELECT id FROM keys WHERE parent = ?1 AND folded = ?2");
      const std::string folded = fold(part);
      find.bind(1, id).bind(2, folded);
      const int rc = find.step();
      if (rc == SQLITE_ROW) {
        id = find.integer(0);
        continue;
      }
      if (rc != SQLITE_DONE) return -rc;
      statement insert(db, "INSERT INTO keys(parent, name, folded) VALUES(?1, ?2, ?3)");
      insert.bind(1, id).bind(2, to_utf8(part)).bind(3, folded);
      const long inserted = step_done(insert);
      if (inserted != registry_error::success) return inserted;
      id = ::sqlite3_last_insert_rowid(db);
    }
    return registry_error::success;
  });
}

long reg_set_string(registry_root root, std::wstring_view key, std::wstring_view name, std::wstring_view value) {
  return run_write([&](sqlite3* db) -> long {
    sqlite3_int64 id = 0;
    const long found = find_key(db, root, key, id);
    if (found != registry_error::success) return found;
    // A value keeps the case of the name it was created with.
    statement s(db,
                "INSERT INTO vals(key, name, folded, data) VALUES(?1, ?2, ?3, ?4) "
                "ON CONFLICT(key, folded) DO UPDATE SET data = excluded.data");
    s.bind(1, id).bind(2, to_utf8(name)).bind(3, fold(name)).bind(4, to_utf8(value));
    return step_done(s);
  });
}

long reg_query_string(registry_root root, std::wstring_view key, std::wstring_view name, std::wstring& value,
                      std::size_t max_bytes) {
  std::wstring text;
  const long result = run_read([&](sqlite3* db) { return query_value(db, root, key, name, text); });
  if (result != registry_error::success) return result;
  // The platform stores a string with its terminating NUL, two bytes per UTF-16 unit.
  if ((utf16_units(text) + 1) * 2 > max_bytes) return registry_error::more_data;
  value = std::move(text);
  return registry_error::success;
}

long reg_query_raw(registry_root root, std::wstring_view key, std::wstring_view name, std::vector<std::uint8_t>& bytes,
                   std::size_t max_bytes) {
  std::wstring text;
  const long result = run_read([&](sqlite3* db) { return query_value(db, root, key, name, text); });
  if (result != registry_error::success) return result;
  if ((utf16_units(text) + 1) * 2 > max_bytes) return registry_error::more_data;
  std::vector<std::uint8_t> out;
  auto put = [&out](char32_t unit) {
    out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    out.push_back(static_cast<std::uint8_t>((unit >> 8) & 0xFF));
  };
  for (wchar_t wc : text) {
    auto cp = static_cast<char32_t>(wc);
    if (cp > 0xFFFF) {
      cp -= 0x10000;
      put(0xD800 + (cp >> 10));
      put(0xDC00 + (cp & 0x3FF));
    } else {
      put(cp);
    }
  }
  put(0);
  bytes = std::move(out);
  return registry_error::success;
}

long reg_enum_key(registry_root root, std::wstring_view key, std::uint32_t index, std::wstring& name,
                  std::size_t max_chars) {
  std::wstring found_name;
  const long result = run_read([&](sqlite3* db) -> long {
    sqlite3_int64 id = 0;
    const long found = find_key(db, root, key, id);
    if (found != registry_error::success) return found;
    statement s(db, "SELECT name FROM keys WHERE parent = ?1 ORDER BY folded LIMIT 1 OFFSET ?2");
    s.bind(1, id).bind(2, static_cast<sqlite3_int64>(index));
    const int rc = s.step();
    if (rc == SQLITE_DONE) return registry_error::no_more_items;
    if (rc != SQLITE_ROW) return -rc;
    found_name = from_utf8(s.text(0));
    return registry_error::success;
  });
  if (result != registry_error::success) return result;
  if (utf16_units(found_name) + 1 > max_chars) return registry_error::more_data;
  name = std::move(found_name);
  return registry_error::success;
}

long reg_enum_value(registry_root root, std::wstring_view key, std::uint32_t index, std::wstring& name,
                    std::wstring& value) {
  return run_read([&](sqlite3* db) -> long {
    sqlite3_int64 id = 0;
    const long found = find_key(db, root, key, id);
    if (found != registry_error::success) return found;
    statement s(db, "SELECT name, data FROM vals WHERE key = ?1 ORDER BY folded LIMIT 1 OFFSET ?2");
    s.bind(1, id).bind(2, static_cast<sqlite3_int64>(index));
    const int rc = s.step();
    if (rc == SQLITE_DONE) return registry_error::no_more_items;
    if (rc != SQLITE_ROW) return -rc;
    name = from_utf8(s.text(0));
    value = from_utf8(s.text(1));
    return registry_error::success;
  });
}

long reg_delete_key(registry_root root, std::wstring_view key) {
  if (split_key(key).empty()) return registry_error::access_denied;
  if (store_missing()) return registry_error::file_not_found;
  return run_write([&](sqlite3* db) -> long {
    sqlite3_int64 id = 0;
    const long found = find_key(db, root, key, id);
    if (found != registry_error::success) return found;
    statement children(db, "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1");
    children.bind(1, id);
    const int rc = children.step();
    if (rc == SQLITE_ROW) return registry_error::access_denied;
    if (rc != SQLITE_DONE) return -rc;
    statement values(db, "DELETE FROM vals WHERE key = ?1");
    values.bind(1, id);
    const long removed = step_done(values);
    if (removed != registry_error::success) return removed;
    statement row(db, "DELETE FROM keys WHERE id = ?1");
    row.bind(1, id);
    return step_done(row);
  });
}

long reg_delete_tree(registry_root root, std::wstring_view key) {
  if (split_key(key).empty()) return registry_error::access_denied;
  if (store_missing()) return registry_error::file_not_found;
  return run_write([&](sqlite3* db) -> long {
    sqlite3_int64 id = 0;
    const long found = find_key(db, root, key, id);
    if (found != registry_error::success) return found;
    statement values(db,
                     "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL SELECT keys.id FROM keys JOIN tree ON keys.parent = tree.id) "
                     "DELETE FROM vals WHERE key IN tree");
    values.bind(1, id);
    const long removed = step_done(values);
    if (removed != registry_error::success) return removed;
    statement keys(db,
                   "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL SELECT keys.id FROM keys JOIN tree ON keys.parent = tree.id) "
                   "DELETE FROM keys WHERE id IN tree");
    keys.bind(1, id);
    return step_done(keys);
  });
}

long reg_delete_value(registry_root root, std::wstring_view key, std::wstring_view name) {
  if (store_missing()) return registry_error::file_not_found;
  return run_write([&](sqlite3* db) -> long {
    sqlite3_int64 id = 0;
    const long found = find_key(db, root, key, id);
    if (found != registry_error::success) return found;
    statement s(db, "DELETE FROM vals WHERE key = ?1 AND folded = ?2");
    s.bind(1, id).bind(2, fold(name));
    const long removed = step_done(s);
    if (removed != registry_error::success) return removed;
    return ::sqlite3_changes(db) == 0 ? registry_error::file_not_found : registry_error::success;
  });
}

bool reg_verify_store(std::string& detail) {
  const std::string file = store_file();
  if (!file_present(file)) {
    detail = "no store file (an empty registry)";
    return true;
  }
  connection c;
  int rc = c.open(file, store_writable(file) ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY);
  if (rc != SQLITE_OK) {
    detail = "cannot open " + file + ": " + c.message();
    return false;
  }
  statement check(c.db(), "PRAGMA integrity_check");
  std::string problems;
  while ((rc = check.step()) == SQLITE_ROW) {
    const std::string line = check.text(0);
    if (line != "ok") problems += (problems.empty() ? "" : "; ") + line;
  }
  if (rc != SQLITE_DONE) {
    detail = file + ": " + c.message();
    return false;
  }
  if (!problems.empty()) {
    detail = file + ": " + problems;
    return false;
  }
  layout shape = layout::empty;
  rc = read_layout(c, shape);
  if (rc != SQLITE_OK || shape == layout::foreign) {
    detail = file + ": not a registry store";
    return false;
  }
  detail = "ok";
  return true;
}

bool format_system_message(long code, std::size_t buffer_units, std::wstring& message, long& last_error) {
  // The system's messages end with a line break, which the message buffer must hold too.
  struct known_message {
    long code;
    const wchar_t* text;
  };
  static constexpr known_message messages[] = {
      {0, L"The operation completed successfully.\r\n"},
      {registry_error::file_not_found, L"The system cannot find the file specified.\r\n"},
      {registry_error::access_denied, L"Access is denied.\r\n"},
      {registry_error::write_fault, L"The system cannot write to the specified device.\r\n"},
      {registry_error::read_fault, L"The system cannot read from the specified device.\r\n"},
      {registry_error::sharing_violation, L"The process cannot access the file because it is being used by another process.\r\n"},
      {registry_error::disk_full, L"There is not enough space on the disk.\r\n"},
      {registry_error::insufficient_buffer, L"The data area passed to a system call is too small.\r\n"},
      {registry_error::more_data, L"More data is available.\r\n"},
      {registry_error::no_more_items, L"No more data is available.\r\n"},
      {registry_error::bad_database, L"The configuration registry database is corrupt.\r\n"},
  };
  message.clear();
  for (const auto& m : messages) {
    if (m.code != code) continue;
    const std::wstring_view text(m.text);
    if (utf16_units(text) + 1 > buffer_units) {
      last_error = registry_error::insufficient_buffer;
      return false;
    }
    message = text;
    return true;
  }
  last_error = registry_error::message_not_found;
  return false;
}

}  // namespace launcher::platform
