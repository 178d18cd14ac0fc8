// Presents on the display's vertical blank.
//
// The window shows a server-side pixmap of ours, the front, which holds what
// the window last showed. A present first brings the back buffer into the
// front, then asks the X Present extension to copy the front into the window
// at a vertical blank, and waits for the server to say the copy is done. A
// part of the window that is exposed is repainted from the front at once,
// whatever the program is doing.
//
// Where the window's visual is 24-bit XRGB and the server shares pixmaps
// through MIT-SHM, the back buffer is such a shared pixmap, and bringing it
// into the front is a copy inside the server. Otherwise the back buffer is
// put into the front (through shared memory where the server has it),
// converted to the window's pixel format where that is not XRGB.
//
// Without the Present extension the copy follows a blank timeline of our own
// at the display's refresh rate. Without a display (SDL's invisible drivers,
// for tests) presents keep that timeline and show nothing.
#include "present.h"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xpresent.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kit_internal.h"
#include "vblank.h"

namespace {

constexpr int kWidth = kit::kScreenWidth;
constexpr int kHeight = kit::kScreenHeight;

// Serials: 0 to 3 for the blanks measured at start-up, above them presents.
constexpr std::uint32_t kFirstPresent = 16;

// How long start-up waits for its blanks, and a present for its copy, before
// going on without them: a server that stalls must not stall the program.
constexpr std::uint64_t kMeasureTimeout = 250000;  // µs
constexpr std::uint64_t kCompletionTimeout = 250000;
// A copy reported this long after it was asked for waited for its blank.
constexpr std::uint64_t kWaitedForBlank = 1000;

// Per-channel tables from 8-bit components to a visual's pixel bits.
struct PixelFormat {
  std::array<std::array<std::uint32_t, 256>, 3> channel{};
  bool xrgb = false;  // 24-bit 0x00RRGGBB in 32-bit host-order pixels
};

struct Shm {
  XShmSegmentInfo info{};
  bool attached = false;
};

struct State {
  Display* dpy = nullptr;
  Window window = 0;
  int depth = 0;
  Visual* visual = nullptr;
  PixelFormat format;

  // The back buffer: a shared pixmap's memory, an image's data, or ours.
  kit::PixelBuffer back;
  kit::DrawnRows back_drawn{kHeight};
  std::vector<std::uint32_t> own_pixels;
  Shm back_shm;
  Pixmap back_pixmap = 0;   // shared pixmap path only
  XImage* image = nullptr;  // put path: what goes into the front
  Shm image_shm;
  XImage* scratch = nullptr;  // for ShowNow where the back buffer is shared
  Pixmap front = 0;
  GC gc = nullptr;

  bool has_present = false;
  int present_opcode = 0;
  XID present_events = 0;
  kit::vblank::BlankModel blanks;
  std::uint32_t serial = kFirstPresent;
  bool completed = false;      // the present with `serial` is done
  std::uint64_t last_msc = 0;  // the blank of the last copy
  std::uint64_t sent_at = 0;   // when the present with `serial` was sent

  // The fallback's own timeline.
  kit::vblank::Timeline timeline;
  std::uint64_t gap = 0;  // µs
  bool presented = false;
  std::uint64_t previous_wait_end = 0;
};

// The measurement begins before Start: its own small state. It asks for
// the next four blanks at once, one for each remainder of the counter
// divided by four, and takes the median of the three periods between them,
// which one late report does not spoil.
constexpr std::uint32_t kMeasuredBlanks = 4;
struct Measuring {
  Display* dpy = nullptr;
  int opcode = 0;
  XID events = 0;
  std::uint32_t received = 0;  // a bit per serial
  std::uint64_t msc[kMeasuredBlanks] = {};
  std::uint64_t ust[kMeasuredBlanks] = {};
  bool done() const { return received == (1u << kMeasuredBlanks) - 1; }
};

State* g_state = nullptr;
Measuring g_measuring;

// --- Pixel formats -----------------------------------------------------------

int MaskShift(unsigned long mask) { return mask ? std::countr_zero(mask) : 0; }
int MaskBits(unsigned long mask) { return std::popcount(mask); }

PixelFormat MakePixelFormat(const Visual* v, int depth, int bits_per_pixel, int byte_order) {
  PixelFormat f;
  const unsigned long masks[3] = {v->red_mask, v->green_mask, v->blue_mask};
  for (std::size_t c = 0; c < 3; ++c) {
    const int shift = MaskShift(masks[c]);
    const auto max = static_cast<std::uint32_t>((1ul << MaskBits(masks[c])) - 1);
    for (std::uint32_t i = 0; i < 256; ++i) f.channel[c][i] = ((i * max + 127u) / 255u) << shift;
  }
  const bool host_lsb = std::endian::native == std::endian::little;
  f.xrgb = depth == 24 && bits_per_pixel == 32 && v->red_mask == 0xFF0000 &&
           v->green_mask == 0xFF00 && v->blue_mask == 0xFF && (byte_order == LSBFirst) == host_lsb;
  return f;
}

int BitsPerPixel(Display* dpy, int depth) {
  int count = 0;
  XPixmapFormatValues* formats = XListPixmapFormats(dpy, &count);
  int bpp = 0;
  for (int i = 0; i < count; ++i)
    if (formats[i].depth == depth) bpp = formats[i].bits_per_pixel;
  if (formats) XFree(formats);
  return bpp;
}

// Converts XRGB pixels into `image`'s format: 32- and 16-bit pixels in our
// byte order directly, anything else through Xlib.
void Convert(const kit::PixelBuffer& from, XImage* image, const PixelFormat& f) {
  const auto pixel = [&f](std::uint32_t p) {
    return f.channel[0][(p >> 16) & 0xFF] | f.channel[1][(p >> 8) & 0xFF] | f.channel[2][p & 0xFF];
  };
  const bool host_order =
      (image->byte_order == LSBFirst) == (std::endian::native == std::endian::little);
  const int bpp = host_order ? image->bits_per_pixel : 0;
  for (int y = 0; y < kHeight; ++y) {
    const std::uint32_t* src = from.row(y);
    char* dst = image->data + static_cast<std::ptrdiff_t>(y) * image->bytes_per_line;
    if (bpp == 32) {
      auto* out = reinterpret_cast<std::uint32_t*>(dst);
      for (int x = 0; x < kWidth; ++x) out[x] = pixel(src[x]);
    } else if (bpp == 16) {
      auto* out = reinterpret_cast<std::uint16_t*>(dst);
      for (int x = 0; x < kWidth; ++x) out[x] = static_cast<std::uint16_t>(pixel(src[x]));
    } else {
      for (int x = 0; x < kWidth; ++x) XPutPixel(image, x, y, pixel(src[x]));
    }
  }
}

// A 640x480 image of the window's format with memory of its own (freed by
// XDestroyImage); null when there is no memory.
XImage* NewImage(const State* s) {
  XImage* image = XCreateImage(s->dpy, s->visual, static_cast<unsigned>(s->depth), ZPixmap, 0,
                               nullptr, kWidth, kHeight, 32, 0);
  if (!image) return nullptr;
  image->data =
      static_cast<char*>(std::calloc(static_cast<std::size_t>(image->bytes_per_line), kHeight));
  if (!image->data) {
    XDestroyImage(image);
    return nullptr;
  }
  return image;
}

// --- Shared memory -------------------------------------------------------------

// A segment of `size` bytes attached to the server. The segment is marked for
// removal at once, so it goes when both sides have let go, however we end.
bool AttachShm(Display* dpy, std::size_t size, Shm* shm) {
  const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (id < 0) return false;
  void* addr = shmat(id, nullptr, 0);
  if (addr == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return false;
  }
  shm->info.shmid = id;
  shm->info.shmaddr = static_cast<char*>(addr);
  shm->info.readOnly = False;
  const unsigned long before = NextRequest(dpy);
  XShmAttach(dpy, &shm->info);
  XSync(dpy, False);
  shmctl(id, IPC_RMID, nullptr);
  // A server on another machine cannot reach our memory.
  if (kit::XErrorSince(before)) {
    shmdt(addr);
    shm->info = {};
    return false;
  }
  shm->attached = true;
  return true;
}

void DetachShm(Display* dpy, Shm* shm) {
  if (!shm->attached) return;
  XShmDetach(dpy, &shm->info);
  XSync(dpy, False);
  shmdt(shm->info.shmaddr);
  *shm = {};
}

// --- Setting up ------------------------------------------------------------------

bool UseSharedPixmap(State* s, bool shm) {
  int major = 0, minor = 0;
  Bool pixmaps = False;
  if (!shm || !s->format.xrgb || !XShmQueryVersion(s->dpy, &major, &minor, &pixmaps) || !pixmaps ||
      XShmPixmapFormat(s->dpy) != ZPixmap)
    return false;
  const int stride = kWidth * 4;
  if (!AttachShm(s->dpy, static_cast<std::size_t>(stride) * kHeight, &s->back_shm)) return false;
  const unsigned long before = NextRequest(s->dpy);
  s->back_pixmap = XShmCreatePixmap(s->dpy, s->window, s->back_shm.info.shmaddr, &s->back_shm.info,
                                    kWidth, kHeight, static_cast<unsigned>(s->depth));
  XSync(s->dpy, False);
  if (kit::XErrorSince(before)) {
    s->back_pixmap = 0;
    DetachShm(s->dpy, &s->back_shm);
    return false;
  }
  s->back = {reinterpret_cast<std::uint32_t*>(s->back_shm.info.shmaddr), kWidth, kHeight, stride,
             &s->back_drawn};
  return true;
}

// An image of the window's format to put into the front: in shared memory
// where possible. Its pixels are the back buffer where the format is XRGB.
bool MakeImage(State* s, bool shm) {
  if (shm) {
    XImage* image = XShmCreateImage(s->dpy, s->visual, static_cast<unsigned>(s->depth), ZPixmap,
                                    nullptr, &s->image_shm.info, kWidth, kHeight);
    if (image && AttachShm(s->dpy, static_cast<std::size_t>(image->bytes_per_line) * kHeight,
                           &s->image_shm)) {
      image->data = s->image_shm.info.shmaddr;
      s->image = image;
    } else if (image) {
      XDestroyImage(image);
    }
  }
  if (!s->image) s->image = NewImage(s);
  if (!s->image) return false;
  if (s->format.xrgb) {
    s->back = {reinterpret_cast<std::uint32_t*>(s->image->data), kWidth, kHeight,
               s->image->bytes_per_line, &s->back_drawn};
  } else {
    s->own_pixels.assign(static_cast<std::size_t>(kWidth) * kHeight, 0);
    s->back = {s->own_pixels.data(), kWidth, kHeight, kWidth * 4, &s->back_drawn};
  }
  return true;
}

void DestroyImage(Display* dpy, XImage*& image, Shm* shm) {
  if (!image) return;
  if (shm && shm->attached) {
    DetachShm(dpy, shm);
    image->data = nullptr;  // the segment is gone
  }
  XDestroyImage(image);  // frees data we allocated
  image = nullptr;
}

// --- Measuring the refresh period --------------------------------------------------

void DropMeasurement() {
  Measuring& m = g_measuring;
  if (m.dpy && m.events) XPresentFreeInput(m.dpy, DefaultRootWindow(m.dpy), m.events);
  m = {};
}

// The period from the four blanks, and the last of them as the reference.
bool MeasuredModel(const Measuring& m, kit::vblank::BlankModel* model) {
  std::array<std::pair<std::uint64_t, std::uint64_t>, kMeasuredBlanks> blanks;
  for (std::uint32_t i = 0; i < kMeasuredBlanks; ++i) blanks[i] = {m.msc[i], m.ust[i]};
  std::sort(blanks.begin(), blanks.end());
  std::array<std::uint64_t, kMeasuredBlanks - 1> periods{};
  for (std::size_t i = 1; i < blanks.size(); ++i) {
    const auto [msc_a, ust_a] = blanks[i - 1];
    const auto [msc_b, ust_b] = blanks[i];
    if (msc_b <= msc_a || ust_b <= ust_a) return false;
    periods[i - 1] = (ust_b - ust_a) / (msc_b - msc_a);
  }
  std::sort(periods.begin(), periods.end());
  return model->Start(periods[periods.size() / 2], blanks.back().first, blanks.back().second);
}

// Takes the measured period for the model and sets the gap from it.
void FinishMeasurement(State* s) {
  if (MeasuredModel(g_measuring, &s->blanks)) {
    const std::uint32_t period_ms = kit::vblank::WholeMilliseconds(s->blanks.measured_period());
    s->gap = 1000u * kit::vblank::MinimumGap(period_ms);
  }
  DropMeasurement();
}

void TakeMeasurement(std::uint32_t serial, std::uint64_t msc, std::uint64_t ust) {
  Measuring& m = g_measuring;
  if (serial >= kMeasuredBlanks || !m.dpy) return;
  m.msc[serial] = msc;
  m.ust[serial] = ust;
  m.received |= 1u << serial;
  // Reports that come after the start-up stopped waiting for them.
  if (m.done() && g_state && g_state->has_present) FinishMeasurement(g_state);
}

// --- Presenting ---------------------------------------------------------------------

// Brings the back buffer into the front.
void BackToFront(State* s) {
  if (s->back_pixmap) {
    XCopyArea(s->dpy, s->back_pixmap, s->front, s->gc, 0, 0, kWidth, kHeight, 0, 0);
    return;
  }
  if (!s->format.xrgb) Convert(s->back, s->image, s->format);
  if (s->image_shm.attached) {
    XShmPutImage(s->dpy, s->front, s->gc, s->image, 0, 0, 0, 0, kWidth, kHeight, False);
  } else {
    XPutImage(s->dpy, s->front, s->gc, s->image, 0, 0, 0, 0, kWidth, kHeight);
  }
}

// Present's copy of the front into the window at the blank the rule picks,
// and the wait for the server to report it done.
void PresentOnBlank(State* s) {
  const std::uint64_t now = kit::MonotonicMicroseconds();
  const bool measured = s->blanks.known();
  const kit::vblank::Plan plan =
      kit::vblank::PlanPresent(measured ? s->blanks.timeline() : s->timeline, now, s->presented,
                               s->previous_wait_end, s->gap);
  BackToFront(s);
  ++s->serial;
  s->completed = false;
  const unsigned long before = NextRequest(s->dpy);
  // The target is the blank the rule waits for, the one under way when it
  // copies at once, and never one that already had its copy. Asynchronous:
  // where the server's counter has already reached the target, it copies at
  // once, in the blank under way, instead of a whole period later. (Xvfb
  // moves its counter on half a period before it reports the blank.) Until
  // the blanks are measured, the server's next blank.
  std::uint64_t target = s->last_msc ? s->last_msc + 1 : 0;
  std::uint32_t options = PresentOptionCopy;
  if (measured) {
    target = s->blanks.Target(plan, now, s->last_msc);
    options |= PresentOptionAsync;
  }
  XPresentPixmap(s->dpy, s->window, s->front, s->serial, 0, 0, 0, 0, 0, 0, 0, options, target, 0, 0,
                 nullptr, 0);
  XFlush(s->dpy);
  s->sent_at = kit::MonotonicMicroseconds();
  const std::uint64_t deadline =
      std::max(plan.copy_at, now) + s->blanks.period() + kCompletionTimeout;
  while (!s->completed && !kit::WindowGone() && !kit::XErrorSince(before)) {
    kit::HandleDisplayEvents();
    if (s->completed || kit::WindowGone()) break;
    if (kit::MonotonicMicroseconds() >= deadline) break;
    kit::WaitForDisplay(deadline);
  }
}

// Without Present: our own timeline, then a copy wherever the scan-out is.
void PresentOnTimeline(State* s) {
  const std::uint64_t now = kit::MonotonicMicroseconds();
  const kit::vblank::Plan plan =
      kit::vblank::PlanPresent(s->timeline, now, s->presented, s->previous_wait_end, s->gap);
  // The copy time lies past the end of any gap, so one sleep covers both.
  if (plan.copy_at > now) kit::SleepUntilMicroseconds(plan.copy_at);
  if (!s->dpy) return;
  BackToFront(s);
  XCopyArea(s->dpy, s->front, s->window, s->gc, 0, 0, kWidth, kHeight, 0, 0);
  XSync(s->dpy, False);
}

}  // namespace

namespace kit::present {

bool ChooseVisual(Display* dpy, VisualChoice* choice, std::string* error) {
  const int screen = DefaultScreen(dpy);
  Visual* def = DefaultVisual(dpy, screen);
  const int def_depth = DefaultDepth(dpy, screen);
  auto xrgb = [](const Visual* v) {
    return v->red_mask == 0xFF0000 && v->green_mask == 0xFF00 && v->blue_mask == 0xFF;
  };
  if (def->c_class == TrueColor && def_depth == 24 && xrgb(def)) {
    *choice = {XVisualIDFromVisual(def), def_depth};
    return true;
  }
  XVisualInfo want{};
  want.screen = screen;
  want.depth = 24;
  want.c_class = TrueColor;
  int count = 0;
  XVisualInfo* found =
      XGetVisualInfo(dpy, VisualScreenMask | VisualDepthMask | VisualClassMask, &want, &count);
  for (int i = 0; i < count; ++i) {
    if (xrgb(found[i].visual)) {
      *choice = {found[i].visualid, 24};
      XFree(found);
      return true;
    }
  }
  if (found) XFree(found);
  if (def->c_class == TrueColor && def_depth >= 15 && def_depth <= 30) {
    *choice = {XVisualIDFromVisual(def), def_depth};
    return true;
  }
  *error = "the display has no usable colour format (TrueColor of 15 to 30 bits; depth " +
           std::to_string(def_depth) + " here)";
  return false;
}

void EndMeasuring() { DropMeasurement(); }

void BeginMeasuring(Display* dpy) {
  DropMeasurement();
  int opcode = 0, event = 0, err = 0;
  if (!dpy || !XPresentQueryExtension(dpy, &opcode, &event, &err)) return;
  Measuring& m = g_measuring;
  m.dpy = dpy;
  m.opcode = opcode;
  m.events = XPresentSelectInput(dpy, DefaultRootWindow(dpy), PresentCompleteNotifyMask);
  for (std::uint32_t r = 0; r < kMeasuredBlanks; ++r)
    XPresentNotifyMSC(dpy, DefaultRootWindow(dpy), r, 0, kMeasuredBlanks, r);
  XFlush(dpy);
}

bool Start(Display* dpy, Window window, const VisualChoice& visual, int refresh_rate,
           std::string* error) {
  if (g_state) return false;
  auto* s = new State;
  g_state = s;
  s->timeline.period = kit::vblank::PeriodMicroseconds(refresh_rate);
  s->timeline.origin = kit::MonotonicMicroseconds();
  s->timeline.spacing = 1000u * kit::vblank::PeriodMilliseconds(refresh_rate);
  s->gap = 1000u * kit::vblank::MinimumGap(kit::vblank::PeriodMilliseconds(refresh_rate));

  if (!dpy) {
    s->own_pixels.assign(static_cast<std::size_t>(kWidth) * kHeight, 0);
    s->back = {s->own_pixels.data(), kWidth, kHeight, kWidth * 4, &s->back_drawn};
    DropMeasurement();
    return true;
  }
  s->dpy = dpy;
  s->window = window;
  XVisualInfo want{};
  want.visualid = visual.id;
  int count = 0;
  XVisualInfo* info = XGetVisualInfo(dpy, VisualIDMask, &want, &count);
  if (!info || count < 1) {
    if (info) XFree(info);
    *error = "the window's colour format is gone";
    return false;
  }
  s->visual = info->visual;
  s->depth = info->depth;
  XFree(info);
  s->format =
      MakePixelFormat(s->visual, s->depth, BitsPerPixel(dpy, s->depth), ImageByteOrder(dpy));

  s->front = XCreatePixmap(dpy, window, kWidth, kHeight, static_cast<unsigned>(s->depth));
  XGCValues values{};
  values.graphics_exposures = False;
  values.foreground = 0;  // black in every TrueColor format
  s->gc = XCreateGC(dpy, s->front, GCGraphicsExposures | GCForeground, &values);
  XFillRectangle(dpy, s->front, s->gc, 0, 0, kWidth, kHeight);

  const bool shm = XShmQueryExtension(dpy);
  if (!UseSharedPixmap(s, shm) && !MakeImage(s, shm)) {
    *error = "no memory for the back buffer";
    return false;
  }
  for (int y = 0; y < kHeight; ++y) std::fill(s->back.row(y), s->back.row(y) + kWidth, 0u);

  // The display's own blanks, measured from the four that start-up asked
  // for. Where they are late (a loaded machine), presents go to the next
  // blank until they come.
  Measuring& m = g_measuring;
  if (m.dpy == dpy) {
    s->has_present = true;
    s->present_opcode = m.opcode;
    // The last report finishes the measurement (TakeMeasurement).
    const std::uint64_t deadline = kit::MonotonicMicroseconds() + kMeasureTimeout;
    while (m.dpy && kit::MonotonicMicroseconds() < deadline) {
      kit::HandleDisplayEvents();
      if (m.dpy) kit::WaitForDisplay(deadline);
    }
  }
  if (s->has_present) {
    s->present_events = XPresentSelectInput(dpy, window, PresentCompleteNotifyMask);
  }
  XFlush(dpy);
  return true;
}

void Stop() {
  DropMeasurement();
  State* s = g_state;
  if (!s) return;
  if (s->dpy) {
    if (s->present_events) XPresentFreeInput(s->dpy, s->window, s->present_events);
    if (s->back_pixmap) XFreePixmap(s->dpy, s->back_pixmap);
    DetachShm(s->dpy, &s->back_shm);
    DestroyImage(s->dpy, s->image, &s->image_shm);
    DestroyImage(s->dpy, s->scratch, nullptr);
    if (s->gc) XFreeGC(s->dpy, s->gc);
    if (s->front) XFreePixmap(s->dpy, s->front);
    XSync(s->dpy, False);
  }
  delete s;
  g_state = nullptr;
}

PixelBuffer BackBuffer() { return g_state ? g_state->back : PixelBuffer{}; }

void PresentBackBuffer() {
  State* s = g_state;
  if (!s) return;
  if (s->has_present && !kit::WindowGone()) {
    PresentOnBlank(s);
  } else {
    PresentOnTimeline(s);
  }
  s->presented = true;
  s->previous_wait_end = kit::MonotonicMicroseconds();
}

void ShowNow(const PixelBuffer& pixels) {
  State* s = g_state;
  if (!s || !s->dpy) return;
  if (!s->scratch) s->scratch = NewImage(s);
  if (!s->scratch) return;
  Convert(pixels, s->scratch, s->format);
  XPutImage(s->dpy, s->front, s->gc, s->scratch, 0, 0, 0, 0, kWidth, kHeight);
  XCopyArea(s->dpy, s->front, s->window, s->gc, 0, 0, kWidth, kHeight, 0, 0);
  XFlush(s->dpy);
}

void Repaint(int x, int y, int width, int height) {
  State* s = g_state;
  if (!s || !s->dpy || width <= 0 || height <= 0) return;
  const int right = x + width, bottom = y + height;
  // The picture's part, then black wherever the window is larger than it.
  const int w = std::min(right, kWidth) - x, h = std::min(bottom, kHeight) - y;
  if (w > 0 && h > 0) {
    XCopyArea(s->dpy, s->front, s->window, s->gc, x, y, static_cast<unsigned>(w),
              static_cast<unsigned>(h), x, y);
  }
  if (right > kWidth) {
    const int from = std::max(x, kWidth);
    XFillRectangle(s->dpy, s->window, s->gc, from, y, static_cast<unsigned>(right - from),
                   static_cast<unsigned>(height));
  }
  if (bottom > kHeight) {
    const int from = std::max(y, kHeight);
    XFillRectangle(s->dpy, s->window, s->gc, x, from, static_cast<unsigned>(width),
                   static_cast<unsigned>(bottom - from));
  }
  XFlush(s->dpy);
}

bool HandleEvent(XEvent* event) {
  if (event->type != GenericEvent) return false;
  XGenericEventCookie* cookie = &event->xcookie;
  const int opcode = g_measuring.dpy ? g_measuring.opcode : g_state ? g_state->present_opcode : 0;
  if (opcode == 0 || cookie->extension != opcode) return false;
  if (!XGetEventData(cookie->display, cookie)) return true;
  if (cookie->evtype == PresentCompleteNotify) {
    const auto* e = static_cast<const XPresentCompleteNotifyEvent*>(cookie->data);
    if (e->kind == PresentCompleteKindNotifyMSC) {
      TakeMeasurement(e->serial_number, e->msc, e->ust);
    } else if (State* s = g_state) {
      // A copy made at once, where the server's counter had passed the
      // target, is reported at the time it was made (Xvfb does that), not at
      // its blank's start: only copies that waited tell when blanks start.
      if (e->serial_number != s->serial || e->ust >= s->sent_at + kWaitedForBlank) {
        s->blanks.Observe(e->msc, e->ust);
      }
      if (e->serial_number == s->serial) {
        s->completed = true;
        s->last_msc = e->msc;
      }
    }
  }
  XFreeEventData(cookie->display, cookie);
  return true;
}

}  // namespace kit::present
