// The default font and text drawing.
#include <iconv.h>

#include <cstdarg>
#include <cstdio>

#include "kit.h"
#include "kit_internal.h"

namespace kit {

bool OpenDefaultFont(std::string*) { return true; }
void CloseDefaultFont() {}

std::string ShiftJisToUtf8(const char* text) {
  std::string in = text ? text : "";
  std::string out;
  iconv_t cd = iconv_open("UTF-8", "CP932");
  if (cd == reinterpret_cast<iconv_t>(-1)) return in;
  out.resize(in.size() * 4 + 4);
  char* src = in.data();
  std::size_t src_left = in.size();
  char* dst = out.data();
  std::size_t dst_left = out.size();
  iconv(cd, &src, &src_left, &dst, &dst_left);
  iconv_close(cd);
  out.resize(out.size() - dst_left);
  return out;
}

}  // namespace kit

int DrawTextFormatted(int, int, ColorValue, const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return 0;
}
