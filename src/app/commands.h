#pragma once

// The page commands: one table of (name, arguments, body) and the dispatcher that reads it.
//
// Thread safety: the shell calls invoke_handler on the main thread, synchronously while it handles
// a page's call; every body runs to completion there before the answer goes out, except the
// bodies that answer later (typing), whose answer is handed to the main loop when they are done.

#include <array>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/app.h"
#include "core/app_settings.h"
#include "shell/command.h"

namespace vusk::app {

// CallerWindow is no argument of the page's: it is the label of the window whose page made the
// call (a text), for a body whose work answers to that page alone.
enum class ArgType { Boolean, Text, Settings, CallerWindow };

struct ArgSpec {
    std::string_view key;  // empty: no argument in this slot
    ArgType type = ArgType::Boolean;
};

using ArgValue = std::variant<std::monostate, bool, std::string, core::AppSettings>;
// The arguments read for a call, in the order of the command's ArgSpecs.
using Args = std::array<ArgValue, 3>;

// A body's answer: JSON text of the result, or the error text that rejects the call.
using Answer = std::expected<std::string, std::string>;

// Answers a call once, from any thread; the answer goes out from the main loop.
using Responder = std::function<void(Answer)>;

struct Command {
    std::string_view name;
    std::array<ArgSpec, 3> args;
    Answer (*body)(core::App& app, Args& args);
    // Instead of body, for a command whose work goes on after the dispatch has returned: it
    // answers through the responder when the work is over.
    void (*answer_later)(core::App& app, Args& args, Responder respond) = nullptr;
};

// Every command the pages can call.
std::span<const Command> command_table();

// Answers the call and returns true when its name is in the table; otherwise leaves it
// unanswered and returns false, and the shell rejects it as not found.
bool invoke_handler(core::App& app, shell::CommandCall& call);

// The shell's rejection texts for arguments.
std::string missing_arg_text(std::string_view command, std::string_view key);
std::string invalid_arg_text(std::string_view command, std::string_view key, std::string_view reason);

}  // namespace vusk::app
