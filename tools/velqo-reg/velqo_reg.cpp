// velqo-reg: the command-line tool of the substitute machine's registry, used by the game's
// installer, support staff and tests. It speaks like the platform's reg tool: query, add, delete,
// plus export (the whole store as stable text) and check (the store file's integrity).
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry_store.h"
#include "platform/utf8.h"

namespace {

using launcher::platform::from_utf8;
using launcher::platform::registry_root;
using launcher::platform::to_utf8;
namespace registry_error = launcher::platform::registry_error;

constexpr int exit_success = 0;
constexpr int exit_failure = 1;
constexpr int exit_syntax = 2;

constexpr const char* usage_text =
    "velqo-reg: keys and values of the launcher's registry (VELQO_HOME/registry.sqlite).\n"
    "\n"
    "Usage:\n"
    "  velqo-reg query  KEY [/v NAME | /ve] [/s]\n"
    "  velqo-reg add    KEY [/v NAME | /ve] [/t REG_SZ] [/d TEXT] [/f]\n"
    "  velqo-reg delete KEY [/v NAME | /ve | /va] [/f]\n"
    "  velqo-reg export [KEY]\n"
    "  velqo-reg check\n"
    "  velqo-reg /?\n"
    "\n"
    "KEY        ROOT\\Subkey\\...; ROOT is HKCR or HKEY_CLASSES_ROOT, HKLM or HKEY_LOCAL_MACHINE.\n"
    "           Names compare without regard to case and keep the case they were created with.\n"
    "/v NAME    the value NAME.   /ve  the default (unnamed) value, shown as (Default).\n"
    "/s         query: every key below KEY too; with /v or /ve only the keys that hold the value.\n"
    "/d TEXT    add: the value's text (empty when left out); /d without /v or /ve sets the default value.\n"
    "/t REG_SZ  add: the only value type (every value is text).\n"
    "/va        delete: every value of KEY; the key and its subkeys stay.\n"
    "/f         accepted for scripts written for the platform's reg tool. velqo-reg never asks:\n"
    "           add overwrites an existing value and delete removes a key with its whole subtree,\n"
    "           with or without /f.\n"
    "\n"
    "query      prints KEY, its values as \"    NAME    REG_SZ    TEXT\" lines and then the paths of\n"
    "           its subkeys (with /s: every key below KEY with its values).\n"
    "add        creates KEY and its missing parents, then sets the value when one is named.\n"
    "delete     removes KEY with all its subkeys and values in one step, or the named value.\n"
    "export     prints every key below KEY (both roots when left out) in a stable text form: a\n"
    "           [ROOT\\Key] line, then \"name\"=\"text\" lines (@ for the default value) with the\n"
    "           escapes \\\\ \\\" \\n \\r \\t, and a blank line. Keys and values come in name order.\n"
    "check      verifies the store file (integrity and layout); prints ok.\n"
    "\n"
    "Options may start with / or - and are case-insensitive. Quote keys in a shell: 'HKCR\\Velqo'.\n"
    "Exit status: 0 done; 1 the operation failed (message on standard error: no such key or value,\n"
    "access denied, damaged store); 2 invalid syntax.\n"
    "The store is VELQO_HOME/registry.sqlite (VELQO_HOME defaults to $XDG_DATA_HOME/velqo, that is\n"
    "~/.local/share/velqo).\n";

// Changes only the bytes a to z, whatever the locale, so multi-byte UTF-8 characters pass through
// intact. Root names, operations and options are compared in this form.
std::string upper_ascii(std::string text) {
  for (auto& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

void out(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

int syntax_error(const std::string& why) {
  std::fprintf(stderr, "ERROR: %s\nType \"velqo-reg /?\" for usage.\n", why.c_str());
  return exit_syntax;
}

// Turns a store error into a message on standard error and always returns 1, so a command can end
// with return failure(rc). A code without its own case is described by the system's text or,
// failing that, by its number.
int failure(long code) {
  switch (code) {
    case registry_error::file_not_found:
      std::fprintf(stderr, "ERROR: The system was unable to find the specified registry key or value.\n");
      break;
    case registry_error::access_denied:
      std::fprintf(stderr, "ERROR: Access is denied.\n");
      break;
    case registry_error::bad_database:
      std::fprintf(stderr,
                   "ERROR: The registry store %s is damaged; it was left as it is. Move it away to start "
                   "with an empty registry.\n",
                   to_utf8(launcher::platform::registry_store_path()).c_str());
      break;
    default: {
      std::wstring message;
      long ignored = 0;
      if (launcher::platform::format_system_message(code, 256, message, ignored)) {
        std::fprintf(stderr, "ERROR: %s\n", to_utf8(message).c_str());
      } else {
        std::fprintf(stderr, "ERROR: The registry operation failed with error %ld.\n", code);
      }
    }
  }
  return exit_failure;
}

// A parsed KEY argument in two forms: root and path go to the store calls, display only into the
// output. An empty path means the root itself.
struct key_argument {
  registry_root root = registry_root::classes_root;
  std::wstring path;     // below the root, components joined by single backslashes
  std::wstring display;  // the long root name and the path, as printed
};

std::optional<key_argument> parse_key(const std::string& text) {
  const std::wstring wide = from_utf8(text);
  std::vector<std::wstring> parts;
  std::size_t start = 0;
  while (start <= wide.size()) {
    std::size_t end = wide.find(L'\\', start);
    if (end == std::wstring::npos) end = wide.size();
    if (end > start) parts.push_back(wide.substr(start, end - start));
    start = end + 1;
  }
  if (parts.empty()) return std::nullopt;
  const std::string root = upper_ascii(to_utf8(parts.front()));
  key_argument key;
  if (root == "HKCR" || root == "HKEY_CLASSES_ROOT") {
    key.root = registry_root::classes_root;
    key.display = L"HKEY_CLASSES_ROOT";
  } else if (root == "HKLM" || root == "HKEY_LOCAL_MACHINE") {
    key.root = registry_root::local_machine;
    key.display = L"HKEY_LOCAL_MACHINE";
  } else {
    return std::nullopt;
  }
  for (std::size_t i = 1; i < parts.size(); ++i) {
    if (!key.path.empty()) key.path.push_back(L'\\');
    key.path += parts[i];
    key.display += L"\\" + parts[i];
  }
  return key;
}

// What the command line asked for. The optionals keep absent apart from empty: an unset value_name
// means that no value was named, while an empty string names the default value.
struct options {
  std::optional<key_argument> key;
  std::optional<std::wstring> value_name;  // /v NAME, or "" for /ve
  std::optional<std::wstring> data;
  bool recurse = false;
  bool all_values = false;
};

// A root has an empty path, and a name directly below it must not begin with a backslash.
std::wstring child_path(const std::wstring& path, const std::wstring& name) {
  return path.empty() ? name : path + L"\\" + name;
}

// Visits the key and every key below it, parents first, subkeys in name order.
long walk(registry_root root, const std::wstring& path, const std::wstring& display,
          const std::function<long(const std::wstring&, const std::wstring&)>& visit) {
  // Depth first: the key itself, then each subkey with its whole subtree. Any code other than
  // success, from visit or from the store, ends the walk and is handed up through the levels.
  // Subkeys are fetched by index, so visit must not add or delete keys.
  long rc = visit(path, display);
  if (rc != registry_error::success) return rc;
  for (std::uint32_t i = 0;; ++i) {
    std::wstring name;
    rc = launcher::platform::reg_enum_key(root, path, i, name, SIZE_MAX);
    // Running out of subkeys is the normal end and becomes success; passed on as it is, callers
    // would report it as a failure.
    if (rc == registry_error::no_more_items) return registry_error::success;
    if (rc != registry_error::success) return rc;
    rc = walk(root, child_path(path, name), display + L"\\" + name, visit);
    if (rc != registry_error::success) return rc;
  }
}

// Calls each(name, text) for every value of the key, in name order.
long each_value(registry_root root, const std::wstring& path,
                const std::function<void(const std::wstring&, const std::wstring&)>& each) {
  // Follows the same return rule as walk, for the values of one key. Values read before an error
  // have already been handed to each by then.
  for (std::uint32_t i = 0;; ++i) {
    std::wstring name;
    std::wstring text;
    const long rc = launcher::platform::reg_enum_value(root, path, i, name, text);
    if (rc == registry_error::no_more_items) return registry_error::success;
    if (rc != registry_error::success) return rc;
    each(name, text);
  }
}

// The text goes out unescaped, so a line break inside a value also breaks the line here; export
// has the escaped form.
std::string value_line(const std::wstring& name, const std::wstring& text) {
  return "    " + (name.empty() ? std::string("(Default)") : to_utf8(name)) + "    REG_SZ    " + to_utf8(text) + "\n";
}

// Has three shapes: a named value, a whole subtree, or one key with the paths of its direct
// subkeys. The output is gathered in text and printed at the end, so a failure midway leaves
// standard output empty.
int run_query(const options& o) {
  const auto& key = *o.key;
  long rc = launcher::platform::reg_open_key(key.root, key.path);
  if (rc != registry_error::success) return failure(rc);
  std::string text = "\n";
  if (o.value_name) {
    int found = 0;
    auto visit = [&](const std::wstring& path, const std::wstring& display) -> long {
      std::wstring value;
      const long got = launcher::platform::reg_query_string(key.root, path, *o.value_name, value, SIZE_MAX);
      // A key without the value does not stop a walk; found decides afterwards. If it is still 0,
      // the query fails with file_not_found, and so does a query of a single key without /s.
      if (got == registry_error::file_not_found) return registry_error::success;
      if (got != registry_error::success) return got;
      ++found;
      text += to_utf8(display) + "\n" + value_line(*o.value_name, value) + "\n";
      return registry_error::success;
    };
    rc = o.recurse ? walk(key.root, key.path, key.display, visit) : visit(key.path, key.display);
    if (rc != registry_error::success) return failure(rc);
    if (found == 0) return failure(registry_error::file_not_found);
  } else if (o.recurse) {
    rc = walk(key.root, key.path, key.display, [&](const std::wstring& path, const std::wstring& display) {
      text += to_utf8(display) + "\n";
      const long values = each_value(key.root, path, [&](const std::wstring& n, const std::wstring& v) { text += value_line(n, v); });
      text += "\n";
      return values;
    });
    if (rc != registry_error::success) return failure(rc);
  } else {
    text += to_utf8(key.display) + "\n";
    rc = each_value(key.root, key.path, [&](const std::wstring& n, const std::wstring& v) { text += value_line(n, v); });
    if (rc != registry_error::success) return failure(rc);
    text += "\n";
    for (std::uint32_t i = 0;; ++i) {
      std::wstring name;
      rc = launcher::platform::reg_enum_key(key.root, key.path, i, name, SIZE_MAX);
      if (rc == registry_error::no_more_items) break;
      if (rc != registry_error::success) return failure(rc);
      text += to_utf8(key.display + L"\\" + name) + "\n";
    }
  }
  out(text);
  return exit_success;
}

// Key and value are written by two store calls, and nothing here takes the first one back: when
// setting the value fails, a newly created key stays.
int run_add(const options& o) {
  const auto& key = *o.key;
  long rc = launcher::platform::reg_create_key(key.root, key.path);
  if (rc != registry_error::success) return failure(rc);
  // Either option is enough: /d alone writes the default value, /v alone writes an empty text.
  // With neither, only the key is created.
  if (o.value_name || o.data) {
    rc = launcher::platform::reg_set_string(key.root, key.path, o.value_name.value_or(L""), o.data.value_or(L""));
    if (rc != registry_error::success) return failure(rc);
  }
  out("The operation completed successfully.\n");
  return exit_success;
}

// A named value is tried first, then all values, and the tree is deleted only when neither was
// asked for. Testing for the tree earlier would make /v or /va remove the whole key.
int run_delete(const options& o) {
  const auto& key = *o.key;
  long rc = registry_error::success;
  if (o.value_name) {
    rc = launcher::platform::reg_delete_value(key.root, key.path, *o.value_name);
  } else if (o.all_values) {
    rc = launcher::platform::reg_open_key(key.root, key.path);
    for (;;) {
      if (rc != registry_error::success) break;
      std::wstring name;
      std::wstring text;
      // Index 0 each time, because a deletion moves the remaining values up. With two values it
      // deletes twice, and the third call answers no_more_items, which counts as success. After an
      // error midway, the values already deleted stay deleted.
      rc = launcher::platform::reg_enum_value(key.root, key.path, 0, name, text);
      if (rc == registry_error::no_more_items) {
        rc = registry_error::success;
        break;
      }
      if (rc == registry_error::success) rc = launcher::platform::reg_delete_value(key.root, key.path, name);
    }
  } else {
    // Guards only the tree deletion; /v, /ve and /va on a root are still passed to the store.
    if (key.path.empty()) return syntax_error("A root key cannot be deleted.");
    rc = launcher::platform::reg_delete_tree(key.root, key.path);
  }
  if (rc != registry_error::success) return failure(rc);
  out("The operation completed successfully.\n");
  return exit_success;
}

// Works byte by byte on UTF-8, which is correct because the escaped characters are ASCII and their
// bytes never occur inside a multi-byte character. The backslash is escaped too; otherwise a real
// line break and a backslash followed by n would look the same.
std::string escaped(const std::wstring& text) {
  std::string result = "\"";
  for (char c : to_utf8(text)) {
    switch (c) {
      case '\\': result += "\\\\"; break;
      case '"': result += "\\\""; break;
      case '\n': result += "\\n"; break;
      case '\r': result += "\\r"; break;
      case '\t': result += "\\t"; break;
      default: result.push_back(c);
    }
  }
  return result + "\"";
}

int run_export(const options& o) {
  // Without a key both roots are exported, in this fixed order. The results of parse_key are used
  // untested because both literals are roots it knows.
  std::vector<key_argument> starts;
  if (o.key) {
    starts.push_back(*o.key);
  } else {
    starts.push_back(*parse_key("HKCR"));
    starts.push_back(*parse_key("HKLM"));
  }
  std::string text;
  for (const auto& key : starts) {
    long rc = launcher::platform::reg_open_key(key.root, key.path);
    if (rc == registry_error::success) {
      rc = walk(key.root, key.path, key.display, [&](const std::wstring& path, const std::wstring& display) {
        text += "[" + to_utf8(display) + "]\n";
        const long values = each_value(key.root, path, [&](const std::wstring& n, const std::wstring& v) {
          // The default value is a bare @, while a value really named @ comes out in quotes, so
          // the two stay apart.
          text += (n.empty() ? std::string("@") : escaped(n)) + "=" + escaped(v) + "\n";
        });
        text += "\n";
        return values;
      });
    }
    if (rc != registry_error::success) return failure(rc);
  }
  // Reached only when each start key was exported in full; an error in the second root also holds
  // back the text of the first.
  out(text);
  return exit_success;
}

int run_check() {
  std::string detail;
  if (!launcher::platform::reg_verify_store(detail)) {
    std::fprintf(stderr, "ERROR: The registry store is damaged: %s\n", detail.c_str());
    return exit_failure;
  }
  out(detail + "\n");
  return exit_success;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    // A missing operation counts as wrong syntax, so the usage goes to standard error with status
    // 2; a request for help prints it on standard output with status 0.
    std::fputs(usage_text, stderr);
    return exit_syntax;
  }
  const std::string command = upper_ascii(args[0]);
  if (command == "/?" || command == "-?" || command == "-H" || command == "--HELP" || command == "HELP") {
    out(usage_text);
    return exit_success;
  }
  if (command != "QUERY" && command != "ADD" && command != "DELETE" && command != "EXPORT" && command != "CHECK") {
    return syntax_error("Unknown operation: " + args[0] + ".");
  }
  options o;
  std::size_t i = 1;
  // The key is recognised by its place right after the operation and by not starting with / or -.
  // For check it is not parsed, so a key given there ends as invalid syntax in the option loop.
  if (command != "CHECK" && i < args.size() && args[i][0] != '/' && args[i][0] != '-') {
    o.key = parse_key(args[i]);
    if (!o.key) return syntax_error("Invalid key name: " + args[i] + ".");
    ++i;
  }
  // export is not listed, as it falls back to both roots when no key is given.
  if (!o.key && (command == "QUERY" || command == "ADD" || command == "DELETE")) {
    return syntax_error("The operation needs a key.");
  }
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Stays empty for an argument that does not begin with / or -, or that is only this one
    // character. An empty flag matches no option and ends in the syntax error.
    const std::string flag = arg.size() > 1 && (arg[0] == '/' || arg[0] == '-') ? upper_ascii(arg.substr(1)) : "";
    const bool has_next = i + 1 < args.size();
    if (flag == "?") {
      out(usage_text);
      return exit_success;
    }
    // The next argument is taken whatever it looks like, so /v /s names a value called /s. A
    // second /v or /ve is rejected because value_name is already set, and a /v at the end because
    // no name follows.
    if (flag == "V" && has_next && (command == "QUERY" || command == "ADD" || command == "DELETE") && !o.value_name) {
      o.value_name = from_utf8(args[++i]);
    } else if (flag == "VE" && (command == "QUERY" || command == "ADD" || command == "DELETE") && !o.value_name) {
      o.value_name = std::wstring();
    } else if (flag == "S" && command == "QUERY") {
      o.recurse = true;
    } else if (flag == "D" && has_next && command == "ADD" && !o.data) {
      o.data = from_utf8(args[++i]);
    } else if (flag == "T" && has_next && command == "ADD") {
      if (upper_ascii(args[++i]) != "REG_SZ") return syntax_error("Only the value type REG_SZ is supported.");
    } else if (flag == "VA" && command == "DELETE") {
      o.all_values = true;
    } else if (flag == "F" && (command == "ADD" || command == "DELETE")) {
      // Never a prompt: the tool is used from scripts.
    } else {
      return syntax_error("Invalid syntax near " + arg + ".");
    }
  }
  // Tested after the loop because the options may come in either order. /ve counts as well, since
  // its empty name still fills the optional.
  if (o.all_values && o.value_name) return syntax_error("/va cannot be used with /v or /ve.");
  if (command == "QUERY") return run_query(o);
  if (command == "ADD") return run_add(o);
  if (command == "DELETE") return run_delete(o);
  if (command == "EXPORT") return run_export(o);
  return run_check();
}
