/*
 * Keeps every kit entry point's effect in one global ScriptedKit: each call appends a "Name(args)"
 * string to its calls, and the answers come from its script fields. Tests read results through
 * Kit(), Names(), Only() and Count(). State carries over between tests until ResetKit() replaces
 * the whole object.
 */
#include "scripted_kit.h"

#include <cstdarg>
#include <cstdio>

#include "platform/kit.h"

namespace {

// The single shared instance. Every kit function below writes to it, and Kit() hands out a
// reference to it.
ScriptedKit g_kit;

template <typename... Args>
void Record(const char* name, Args... args) {
  std::string call = name;
  call += '(';
  bool first = true;
  ((call += (first ? "" : ","), call += std::to_string(args), first = false), ...);
  call += ')';
  g_kit.calls.push_back(call);
}

}  // namespace

ScriptedKit& Kit() { return g_kit; }
// Assigning a value-initialised object empties calls and the queues, clears on_clear, and restores
// every default, such as frames_before_close = 1 << 30.
void ResetKit() { g_kit = ScriptedKit{}; }

std::vector<std::string> ScriptedKit::Names() const {
  std::vector<std::string> names;
  // Every recorded string contains '(', so this keeps just the name.
  for (const auto& c : calls) names.push_back(c.substr(0, c.find('(')));
  return names;
}

std::vector<std::string> ScriptedKit::Only(const std::string& name) const {
  std::vector<std::string> out;
  for (const auto& c : calls)
    if (c.compare(0, name.size() + 1, name + "(") == 0) out.push_back(c);
  return out;
}

int SetTitleText(const char* title) {
  // Text can't go through Record, which relies on std::to_string, so the title is pasted in as is.
  g_kit.calls.push_back(std::string("SetTitleText(") + title + ")");
  return 0;
}
int EnableLogFile(int flag) {
  Record("EnableLogFile", flag);
  return 0;
}
int ChangeWindowMode(int windowed) {
  Record("ChangeWindowMode", windowed);
  return 0;
}
int StartLibrary() {
  Record("StartLibrary");
  return g_kit.start_result;
}
int EndLibrary() {
  Record("EndLibrary");
  return 0;
}
int ProcessMessage() {
  Record("ProcessMessage");
  // Each call counts down; once the count reaches 0, every later call answers -1. For example, a
  // count of 2 gives 0, 0, -1, -1.
  if (g_kit.frames_before_close <= 0) return -1;
  --g_kit.frames_before_close;
  return 0;
}
int SelectDrawTarget(int target) {
  Record("SelectDrawTarget", target);
  return 0;
}
int SetColorKey(int red, int green, int blue) {
  Record("SetColorKey", red, green, blue);
  return 0;
}
int ClearTarget() {
  Record("ClearTarget");
  // The clock advances before on_clear runs, so the callback already sees the frame's work time.
  g_kit.now += g_kit.work_ms;
  if (g_kit.on_clear) g_kit.on_clear();
  return 0;
}
int ReadPadWithKeys(int type) {
  Record("ReadPadWithKeys", type);
  if (g_kit.pad.empty()) return 0;
  const int bits = g_kit.pad.front();
  g_kit.pad.pop_front();
  return bits;
}
int ReadMousePosition(int* x, int* y) {
  Record("ReadMousePosition");
  *x = g_kit.pointer_x;
  *y = g_kit.pointer_y;
  return 0;
}
std::uint32_t ReadMilliseconds(int ignored) {
  Record("ReadMilliseconds", ignored);
  // Queued readings win while any remain. Sleep and ClearTarget move only now, not the queued
  // values.
  if (g_kit.clock_readings.empty()) return g_kit.now;
  const std::uint32_t t = g_kit.clock_readings.front();
  g_kit.clock_readings.pop_front();
  return t;
}
void Sleep(std::uint32_t milliseconds) {
  Record("Sleep", milliseconds);
  g_kit.now += milliseconds;
}
ColorValue MakeColorValue(int red, int green, int blue) {
  Record("MakeColorValue", red, green, blue);
  // Packs the colour as 0xRRGGBB: (1, 2, 3) gives 0x010203 = 66051.
  return static_cast<ColorValue>((red << 16) | (green << 8) | blue);
}
int DrawWideLine(int x1, int y1, int x2, int y2, ColorValue colour, int thickness) {
  Record("DrawWideLine", x1, y1, x2, y2, colour, thickness);
  return 0;
}
int PaintCircle(int x, int y, int radius, ColorValue colour, int fill) {
  Record("PaintCircle", x, y, radius, colour, fill);
  return 0;
}
int DrawTextFormatted(int x, int y, ColorValue colour, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  // The format is expanded into the 1024-byte buffer, so the record holds the text as it would
  // appear, cut to 1023 bytes.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  g_kit.calls.push_back("DrawTextFormatted(" + std::to_string(x) + "," + std::to_string(y) + "," +
                        std::to_string(colour) + "," + text + ")");
  return 0;
}
int PresentBackBuffer() {
  Record("PresentBackBuffer");
  return 0;
}
