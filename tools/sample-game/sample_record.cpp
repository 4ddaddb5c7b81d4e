// The record the sample programs write of how they were started, as JSON.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sample_game.h"

// Makes texts fit for JSON strings and saves the start facts, wrapped in braces, as one line in
// the chosen file. If that file cannot be opened, nothing is written and the caller continues.
std::string json_escape(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out;
}

void write_start_record(const char* variable, const char* default_name, int argc, char** argv) {
  // Read before the program opens anything of its own.
  const std::string facts = start_facts(argc, argv);
  const char* target = std::getenv(variable);
  // A variable set to empty text counts as unset.
  const std::string path = target && *target ? target : default_name;
  const std::string json = "{" + facts + "}\n";
  if (std::FILE* f = std::fopen(path.c_str(), "w")) {
    std::fputs(json.c_str(), f);
    std::fclose(f);
  }
}
