// The sample game's record of how it was started, as JSON members; one file per system.
#pragma once

#include <string>

// The text as a JSON string's contents.
std::string json_escape(const std::string& text);

// "program", "arguments", "working_folder", "pid" and "parent_pid" (on Windows also the
// "command_line" as the system passed it, elsewhere the open "descriptors") as JSON members
// without the braces.
std::string start_facts(int argc, char** argv);

// Writes {start_facts} to the file named by the environment variable `variable`, or by
// `default_name` in the working folder when it is unset.
void write_start_record(const char* variable, const char* default_name, int argc, char** argv);
