// The host tool's commands. Each command lives in a file of its own and
// registers itself here, so commands are added without touching main.
#pragma once

#include <functional>
#include <vector>

#include <CLI/CLI.hpp>

class ToolEngine;

struct Command {
  const char* name;
  const char* summary;  // one line for the tool's --help
  // Adds the command's options and arguments to its subcommand and returns
  // what runs it once the command line is parsed; the result is the exit
  // status (tools/host/output.h).
  std::function<int(ToolEngine&)> (*define)(CLI::App& command);
};

std::vector<Command>& Commands();

struct CommandRegistration {
  explicit CommandRegistration(Command command) { Commands().push_back(command); }
};

#define VX_REGISTER_COMMAND(id, ...) static CommandRegistration id##_registration({__VA_ARGS__})
