// The host tool's commands. Each command lives in a file of its own and
// registers itself here, so commands are added without touching main.
#pragma once

#include <string>
#include <vector>

class Engine;

struct Command {
  const char* name;
  const char* usage;     // one line: arguments and what the command does
  int (*run)(Engine& engine, const std::vector<std::string>& args);
};

std::vector<Command>& Commands();

struct CommandRegistration {
  explicit CommandRegistration(Command command) { Commands().push_back(command); }
};

#define VX_REGISTER_COMMAND(id, ...) static CommandRegistration id##_registration({__VA_ARGS__})
