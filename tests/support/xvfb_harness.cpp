#include "xvfb_harness.h"

#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xrandr.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace xh {
namespace {

using Clock = std::chrono::steady_clock;

// Tests probe windows that may vanish at any moment; an X error must never
// end the test process.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

std::vector<char*> CStrings(const std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

std::optional<ExitInfo> Decode(int status) {
  ExitInfo info;
  if (WIFEXITED(status)) {
    info.exited = true;
    info.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    info.signal = WTERMSIG(status);
  } else {
    return std::nullopt;
  }
  return info;
}

std::optional<std::vector<unsigned char>> Property(Display* dpy, Window w, Atom prop, Atom type,
                                                   int* format_out = nullptr) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, w, prop, 0, 4096, False, type, &actual, &format, &count, &after,
                         &data) != Success ||
      actual == None) {
    if (data) XFree(data);
    return std::nullopt;
  }
  const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
  std::vector<unsigned char> bytes(data, data + count * unit);
  XFree(data);
  if (format_out) *format_out = format;
  return bytes;
}

Window FindWindow(Display* dpy, const std::function<bool(Window)>& match,
                  std::chrono::milliseconds timeout) {
  Window found = None;
  WaitUntil(
      [&] {
        Window root_return = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root_return, &parent, &children, &n)) {
          return false;
        }
        for (unsigned int i = 0; i < n && found == None; ++i) {
          XWindowAttributes attrs{};
          if (XGetWindowAttributes(dpy, children[i], &attrs) && attrs.map_state == IsViewable &&
              match(children[i])) {
            found = children[i];
          }
        }
        if (children) XFree(children);
        return found != None;
      },
      timeout);
  return found;
}

}  // namespace

std::unique_ptr<XServer> XServer::Start(std::string* error) {
  int fds[2];
  if (pipe(fds) != 0) {
    *error = "pipe failed";
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const std::vector<std::string> args = {"Xvfb",      "-displayfd", std::to_string(fds[1]),
                                         "-nolisten", "tcp",        "-noreset",
                                         "-screen",   "0",          "1024x768x24"};
  auto argv = CStrings(args);
  std::unique_ptr<XServer> server(new XServer);
  const int rc = posix_spawnp(&server->pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    server->pid_ = -1;
    *error = std::string("cannot run Xvfb: ") + std::strerror(rc);
    return nullptr;
  }
  std::string number;
  const auto deadline = Clock::now() + kGenerous;
  while (number.find('\n') == std::string::npos && Clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[32];
    const ssize_t got = read(fds[0], buf, sizeof buf);
    if (got <= 0) break;
    number.append(buf, static_cast<std::size_t>(got));
  }
  close(fds[0]);
  if (number.find('\n') == std::string::npos) {
    *error = "Xvfb did not report a display";
    return nullptr;
  }
  number.resize(number.find('\n'));
  server->name_ = ':';
  server->name_ += number;
  XSetErrorHandler(IgnoreXError);
  server->display_ = XOpenDisplay(server->name_.c_str());
  if (!server->display_) {
    *error = "cannot connect to " + server->name_;
    return nullptr;
  }
  return server;
}

XServer::~XServer() {
  if (display_) XCloseDisplay(display_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "xh-XXXXXX").string();
  if (mkdtemp(pattern.data())) path_ = pattern;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  // Tests may leave read-only directories behind; open them up first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      chmod(it->path().c_str(), 0700);
    }
  }
  chmod(path_.c_str(), 0700);
  std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> Environment(const std::vector<EnvOverride>& overrides) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool overridden = false;
    for (const auto& o : overrides) overridden = overridden || o.first == name;
    if (!overridden) env.push_back(entry);
  }
  for (const auto& o : overrides) {
    if (o.second) env.push_back(o.first + "=" + *o.second);
  }
  return env;
}

std::unique_ptr<Child> Child::Spawn(const std::string& path, const std::vector<std::string>& args,
                                    const std::vector<std::string>& env) {
  std::unique_ptr<Child> child(new Child);
  std::string pattern = (std::filesystem::temp_directory_path() / "xh-stderr-XXXXXX").string();
  const int fd = mkstemp(pattern.data());
  if (fd < 0) return nullptr;
  close(fd);
  child->stderr_path_ = pattern;

  std::vector<std::string> full_args = {path};
  full_args.insert(full_args.end(), args.begin(), args.end());
  auto argv = CStrings(full_args);
  auto envp = CStrings(env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, child->stderr_path_.c_str(), O_WRONLY | O_TRUNC, 0);
  const int rc =
      posix_spawn(&child->pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    child->pid_ = -1;
    return nullptr;
  }
  return child;
}

Child::~Child() {
  if (pid_ > 0 && !result_) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (!stderr_path_.empty()) unlink(stderr_path_.c_str());
}

void Child::Signal(int sig) {
  if (pid_ > 0 && !result_) kill(pid_, sig);
}

std::optional<ExitInfo> Child::Wait(std::chrono::milliseconds timeout) {
  if (result_ || pid_ <= 0) return result_;
  WaitUntil(
      [&] {
        int status = 0;
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) result_ = Decode(status);
        return result_.has_value() || (r < 0 && errno != EINTR);
      },
      timeout);
  return result_;
}

std::string Child::Stderr() const {
  std::ifstream in(stderr_path_);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (pred()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

Window FindWindowByPid(Display* dpy, pid_t pid, std::chrono::milliseconds timeout) {
  const Atom net_wm_pid = XInternAtom(dpy, "_NET_WM_PID", False);
  return FindWindow(
      dpy,
      [&](Window w) {
        auto bytes = Property(dpy, w, net_wm_pid, XA_CARDINAL);
        if (!bytes || bytes->size() < sizeof(long)) return false;
        long value = 0;
        std::memcpy(&value, bytes->data(), sizeof value);
        return value == pid;
      },
      timeout);
}

Window FindWindowByClass(Display* dpy, const std::string& res_class,
                         std::chrono::milliseconds timeout) {
  return FindWindow(
      dpy, [&](Window w) { return WindowClass(dpy, w).second == res_class; }, timeout);
}

std::string WindowTitleUtf8(Display* dpy, Window w) {
  auto bytes = Property(dpy, w, XInternAtom(dpy, "_NET_WM_NAME", False),
                        XInternAtom(dpy, "UTF8_STRING", False));
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

std::pair<std::string, std::string> WindowClass(Display* dpy, Window w) {
  XClassHint hint{};
  if (!XGetClassHint(dpy, w, &hint)) return {};
  std::pair<std::string, std::string> out{hint.res_name ? hint.res_name : "",
                                          hint.res_class ? hint.res_class : ""};
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return out;
}

bool NormalHints(Display* dpy, Window w, XSizeHints* hints) {
  long supplied = 0;
  return XGetWMNormalHints(dpy, w, hints, &supplied) != 0;
}

std::pair<int, int> ClientOrigin(Display* dpy, Window w) {
  int x = 0;
  int y = 0;
  Window child = None;
  XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
  return {x, y};
}

void MovePointer(Display* dpy, int root_x, int root_y) {
  XTestFakeMotionEvent(dpy, DefaultScreen(dpy), root_x, root_y, CurrentTime);
  XSync(dpy, False);
}

void MovePointerInClient(Display* dpy, Window w, int x, int y) {
  const auto [ox, oy] = ClientOrigin(dpy, w);
  MovePointer(dpy, ox + x, oy + y);
}

void KeyDown(Display* dpy, KeySym sym) {
  XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, sym), True, CurrentTime);
  XSync(dpy, False);
}

void KeyUp(Display* dpy, KeySym sym) {
  XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, sym), False, CurrentTime);
  XSync(dpy, False);
}

std::optional<ExitInfo> EndWithEscape(Display* dpy, Window w, Child& child,
                                      std::chrono::milliseconds timeout) {
  // Without a window manager the keyboard follows the pointer.
  MovePointerInClient(dpy, w, 320, 240);
  KeyDown(dpy, XK_Escape);
  auto info = child.Wait(timeout);
  KeyUp(dpy, XK_Escape);
  return info;
}

void SendDeleteWindow(Display* dpy, Window w) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, w, False, NoEventMask, &ev);
  XSync(dpy, False);
}

Image CaptureClient(Display* dpy, Window w) {
  XWindowAttributes attrs{};
  if (!XGetWindowAttributes(dpy, w, &attrs)) return {};
  XImage* img = XGetImage(dpy, w, 0, 0, static_cast<unsigned>(attrs.width),
                          static_cast<unsigned>(attrs.height), AllPlanes, ZPixmap);
  if (!img) return {};
  Image out;
  out.width = attrs.width;
  out.height = attrs.height;
  out.pixels.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
  auto channel = [](unsigned long pixel, unsigned long mask) {
    if (mask == 0) return 0ul;
    int shift = 0;
    while (((mask >> shift) & 1ul) == 0) ++shift;
    const unsigned long value = (pixel & mask) >> shift;
    const unsigned long max = mask >> shift;
    return value * 255ul / max;
  };
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      const unsigned long p = XGetPixel(img, x, y);
      const unsigned long rgb = (channel(p, img->red_mask) << 16) |
                                (channel(p, img->green_mask) << 8) | channel(p, img->blue_mask);
      out.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(out.width) +
                 static_cast<std::size_t>(x)] = static_cast<std::uint32_t>(rgb);
    }
  }
  XDestroyImage(img);
  return out;
}

DamageWatch::DamageWatch(Display* dpy, Window w) : dpy_(dpy) {
  int error_base = 0;
  if (!XDamageQueryExtension(dpy_, &event_base_, &error_base)) return;
  damage_ = XDamageCreate(dpy_, w, XDamageReportNonEmpty);
  XSync(dpy_, False);
}

DamageWatch::~DamageWatch() {
  if (damage_) XDamageDestroy(dpy_, damage_);
  XSync(dpy_, False);
}

long DamageWatch::Poll() {
  XSync(dpy_, False);
  while (XPending(dpy_) > 0) {
    XEvent ev;
    XNextEvent(dpy_, &ev);
    if (damage_ && ev.type == event_base_ + XDamageNotify) {
      ++count_;
      XDamageSubtract(dpy_, damage_, None, None);
    }
  }
  return count_;
}

bool SetScreenSize(Display* dpy, int width, int height) {
  int event_base = 0;
  int error_base = 0;
  if (width <= 0 || height <= 0 || !XRRQueryExtension(dpy, &event_base, &error_base)) {
    return false;
  }
  const Window root = DefaultRootWindow(dpy);
  XRRScreenResources* res = XRRGetScreenResources(dpy, root);
  if (!res) return false;
  if (res->ncrtc < 1 || res->noutput < 1) {
    XRRFreeScreenResources(res);
    return false;
  }
  RROutput output = res->outputs[0];
  const RRCrtc crtc = res->crtcs[0];
  RRMode mode = None;
  for (int i = 0; i < res->nmode; ++i) {
    if (res->modes[i].width == static_cast<unsigned>(width) &&
        res->modes[i].height == static_cast<unsigned>(height)) {
      mode = res->modes[i].id;
    }
  }
  if (mode == None) {
    std::string name = std::to_string(width) + "x" + std::to_string(height) + "-test";
    XRRModeInfo info{};
    info.width = static_cast<unsigned>(width);
    info.height = static_cast<unsigned>(height);
    info.hTotal = info.width;
    info.vTotal = info.height;
    info.dotClock = 60ul * info.hTotal * info.vTotal;
    info.name = name.data();
    info.nameLength = static_cast<unsigned>(name.size());
    mode = XRRCreateMode(dpy, root, &info);
    XRRAddOutputMode(dpy, output, mode);
    XSync(dpy, False);
    // Adding a mode moves the configuration's time stamp on.
    XRRFreeScreenResources(res);
    res = XRRGetScreenResources(dpy, root);
    if (!res) return false;
  }
  // Off, resize, on: the screen may neither be smaller than a lit CRTC nor
  // does the CRTC fit a mode larger than the screen.
  const int screen = DefaultScreen(dpy);
  const int mm_width = DisplayWidthMM(dpy, screen) * width / DisplayWidth(dpy, screen);
  const int mm_height = DisplayHeightMM(dpy, screen) * height / DisplayHeight(dpy, screen);
  XRRSetCrtcConfig(dpy, res, crtc, CurrentTime, 0, 0, None, RR_Rotate_0, nullptr, 0);
  XRRSetScreenSize(dpy, root, width, height, mm_width, mm_height);
  XRRSetCrtcConfig(dpy, res, crtc, CurrentTime, 0, 0, mode, RR_Rotate_0, &output, 1);
  XRRFreeScreenResources(res);
  XSync(dpy, False);
  XWindowAttributes attrs{};
  return XGetWindowAttributes(dpy, root, &attrs) && attrs.width == width && attrs.height == height;
}

long RootEventMasks(Display* dpy) {
  XWindowAttributes attrs{};
  if (!XGetWindowAttributes(dpy, DefaultRootWindow(dpy), &attrs)) return 0;
  return attrs.all_event_masks;
}

bool DamageWatch::Presenting(std::chrono::milliseconds timeout) {
  const long before = Poll();
  return WaitUntil([&] { return Poll() >= before + 3; }, timeout);
}

bool DamageWatch::StandingStill(std::chrono::milliseconds timeout) {
  return WaitUntil(
      [&] {
        const long before = Poll();
        const auto until = Clock::now() + std::chrono::milliseconds(500);
        while (Clock::now() < until) {
          if (Poll() != before) return false;
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
      },
      timeout);
}

}  // namespace xh
