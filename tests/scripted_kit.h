// A stand-in kit for the demo's tests: it records every call and answers
// from a script (clock, keys, pointer, window messages).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

struct ScriptedKit {
  // Every kit call, as "Name(arg,arg,...)".
  std::vector<std::string> calls;

  int start_result = 0;
  // ProcessMessage answers 0 this many times, then -1.
  int frames_before_close = 1 << 30;
  // Pad bits per ReadPadWithKeys call, front first; 0 once empty.
  std::deque<int> pad;
  int pointer_x = 0;
  int pointer_y = 0;

  // The simulated clock: readings come from `clock_readings` while it has
  // any, else from `now`. Sleep advances `now`; so does ClearTarget, by
  // `work_ms` (the frame's work).
  std::deque<std::uint32_t> clock_readings;
  std::uint32_t now = 0;
  std::uint32_t work_ms = 0;

  // Called on every ClearTarget, for tests that change the script mid-run.
  std::function<void()> on_clear;

  // The names of the recorded calls, without arguments.
  std::vector<std::string> Names() const;
  // The recorded calls whose name is `name`.
  std::vector<std::string> Only(const std::string& name) const;
  std::size_t Count(const std::string& name) const { return Only(name).size(); }
};

// The kit that the linked test binary talks to; Reset() gives a fresh one.
ScriptedKit& Kit();
void ResetKit();
