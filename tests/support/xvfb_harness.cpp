/*
 * Starts a private Xvfb server and child programs, and gives tests probes of the display: finding
 * windows by pid or class, reading properties, faking pointer and key input, capturing pixels,
 * resizing the screen through RandR, and counting redraws through Damage or Present completion
 * events. XServer::Start reads the display number Xvfb writes to a pipe and opens a connection
 * that neither X errors nor the server's loss can end; most other functions take that Display.
 * Child runs a program with its stderr kept in a temporary file and reaps it in Wait, and
 * WindowManager runs openbox as a Child and waits until it has taken over the screen. PresentWatch
 * and NewWindowWatch work on a second connection, detail::PresentConnection, so their events stay
 * apart from the test's, and a NewWindowWatch can hand out PresentWatch objects sharing its
 * connection. Most waiting is done by WaitUntil, which retries a predicate every 5 ms until a
 * deadline.
 */
#include "xvfb_harness.h"

#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xpresent.h>
#include <X11/extensions/Xrandr.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

// The test process's own environment, passed on to Xvfb and copied by Environment for the other
// children.
extern char** environ;

namespace xh {
namespace {

using Clock = std::chrono::steady_clock;

// A watch's count of reports grows by a few more: its window is presented.
bool CountGrows(const std::function<long()>& poll, std::chrono::milliseconds timeout) {
  // The count is read once up front; e.g. with 7 at the start, the wait succeeds as soon as a poll
  // returns 10 or more.
  const long before = poll();
  return WaitUntil([&] { return poll() >= before + 3; }, timeout);
}

// Half a second goes by without a report: a running frame loop presents
// every ~16 ms, so the window stands still.
bool CountStandsStill(const std::function<long()>& poll, std::chrono::milliseconds timeout) {
  // Each attempt watches a fresh 500 ms span and fails at the first change, after which WaitUntil
  // tries again 5 ms later; an attempt that starts just before the deadline can run up to 500 ms
  // past it.
  return WaitUntil(
      [&] {
        const long before = poll();
        const auto until = Clock::now() + std::chrono::milliseconds(500);
        while (Clock::now() < until) {
          // Compared with the count at the start of this span, not of the first attempt, so
          // reports before the window came to rest do not count against it.
          if (poll() != before) return false;
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
      },
      timeout);
}

// Tests probe windows that may vanish at any moment; an X error must never
// end the test process.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// Nor must the loss of the server: Xlib calls this, then the connection's
// exit handler, which SurviveServerLoss makes return. The connection is
// marked broken and later calls on it fail at once.
int IgnoreIOError(Display*) { return 0; }
void KeepRunning(Display*, void*) {}

// Builds the null-terminated array posix_spawn wants for argv or envp; the pointers point into v's
// strings, so v must outlive the result and must not change while it is in use.
std::vector<char*> CStrings(const std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// A normal exit sets exited and code, death by a signal leaves exited false and sets signal; any
// other status gives nullopt, which Wait treats as not finished yet.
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

// Reads at most 4096 32-bit units, so longer properties come back cut short. Items of format 32
// arrive from Xlib as longs, so e.g. four CARDINALs take 32 bytes where long is 8 bytes wide. A
// property of another type than the one asked for comes back as an empty vector, not nullopt.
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
  // Formats 8 and 16 take one and two bytes per item.
  const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
  std::vector<unsigned char> bytes(data, data + count * unit);
  XFree(data);
  if (format_out) *format_out = format;
  return bytes;
}

// Item index of a 32-bit property as a long; nullopt if the property is missing, of another type,
// or too short, e.g. index 1 needs at least 16 bytes with 8-byte longs.
std::optional<long> CardinalProperty(Display* dpy, Window w, const char* name, Atom type,
                                     std::size_t index = 0) {
  auto bytes = Property(dpy, w, XInternAtom(dpy, name, False), type);
  if (!bytes || bytes->size() < (index + 1) * sizeof(long)) return std::nullopt;
  long value = 0;
  std::memcpy(&value, bytes->data() + index * sizeof(long), sizeof value);
  return value;
}

// Children in stacking order, bottom first; empty when the query fails, e.g. because the window
// was destroyed meanwhile.
std::vector<Window> Children(Display* dpy, Window w) {
  Window root_return = None;
  Window parent = None;
  Window* children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(dpy, w, &root_return, &parent, &children, &n)) return {};
  std::vector<Window> out(children, children + n);
  if (children) XFree(children);
  return out;
}

// A viewable window matching `match`, top-level ones first, then inside
// them: a window manager reparents clients into frames of its own.
Window FindViewable(Display* dpy, Window parent, const std::function<bool(Window)>& match,
                    int depth) {
  // All viewable children are tested before any is searched inside; below that the search goes
  // depth-first in stacking order.
  std::vector<Window> viewable;
  for (const Window w : Children(dpy, parent)) {
    XWindowAttributes attrs{};
    // Unviewable windows, and windows gone or unreadable by now, are skipped together with
    // everything under them.
    if (!XGetWindowAttributes(dpy, w, &attrs) || attrs.map_state != IsViewable) continue;
    if (match(w)) return w;
    viewable.push_back(w);
  }
  // FindWindow passes 3, which reaches top-level windows, their children and their grandchildren,
  // enough for a client inside a frame.
  if (depth <= 1) return None;
  for (const Window w : viewable) {
    if (const Window found = FindViewable(dpy, w, match, depth - 1)) return found;
  }
  return None;
}

// Returns None if nothing matched before the timeout; otherwise the window found by the successful
// attempt.
Window FindWindow(Display* dpy, const std::function<bool(Window)>& match,
                  std::chrono::milliseconds timeout) {
  Window found = None;
  WaitUntil(
      [&] {
        found = FindViewable(dpy, DefaultRootWindow(dpy), match, 3);
        return found != None;
      },
      timeout);
  return found;
}

// The message is about w but goes to the root with the substructure masks, which is where a window
// manager listens for such requests; data may hold at most five values, the size of data.l.
void SendToRoot(Display* dpy, Window w, const char* message, std::initializer_list<long> data) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(dpy, message, False);
  ev.xclient.format = 32;
  int i = 0;
  for (const long l : data) ev.xclient.data.l[i++] = l;
  XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &ev);
  // XSync only makes sure the server has handled the send; the window manager's reaction is not
  // awaited.
  XSync(dpy, False);
}

// Searches PATH as a shell would, an empty entry meaning the current directory, with
// "/usr/bin:/bin" when PATH is unset; returns an empty string if no executable is found.
std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

}  // namespace

// The I/O error handler is process-wide, while the exit handler belongs to this one connection, so
// each new connection needs this call.
void SurviveServerLoss(Display* dpy) {
  XSetIOErrorHandler(IgnoreIOError);
  XSetIOErrorExitHandler(dpy, KeepRunning, nullptr);
}

std::unique_ptr<XServer> XServer::Start(std::string* error) { return Start({}, error); }

std::unique_ptr<XServer> XServer::Start(const ServerOptions& options, std::string* error) {
  // With -displayfd, Xvfb picks a free display number and writes it, ending in a newline, to the
  // write end of this pipe.
  int fds[2];
  if (pipe(fds) != 0) {
    *error = "pipe failed";
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Xvfb keeps only the write end; its output goes to /dev/null.
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // E.g. width 640, height 480, depth 24 give "-screen 0 640x480x24"; -noreset keeps the server
  // from resetting when its last client disconnects.
  std::vector<std::string> args = {"Xvfb",
                                   "-displayfd",
                                   std::to_string(fds[1]),
                                   "-nolisten",
                                   "tcp",
                                   "-noreset",
                                   "-screen",
                                   "0",
                                   std::to_string(options.width) + "x" +
                                       std::to_string(options.height) + "x" +
                                       std::to_string(options.depth)};
  args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());
  auto argv = CStrings(args);
  std::unique_ptr<XServer> server(new XServer);
  // posix_spawnp finds Xvfb through PATH; fds[1] is inherited, since no file action closes it.
  const int rc = posix_spawnp(&server->pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's write end closed, read sees end of file if Xvfb dies before writing.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    // A pid of -1 keeps the destructor from signalling or waiting on a process that was never
    // started.
    server->pid_ = -1;
    *error = std::string("cannot run Xvfb: ") + std::strerror(rc);
    return nullptr;
  }
  std::string number;
  const auto deadline = Clock::now() + kGenerous;
  // Reads until a newline arrives or kGenerous runs out; polling in 100 ms steps lets the deadline
  // be checked.
  while (number.find('\n') == std::string::npos && Clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[32];
    const ssize_t got = read(fds[0], buf, sizeof buf);
    // End of file or a read error ends the wait; the newline check below then reports the failure.
    if (got <= 0) break;
    number.append(buf, static_cast<std::size_t>(got));
  }
  close(fds[0]);
  // The server object is destroyed on this return, and its destructor stops an Xvfb that is still
  // running.
  if (number.find('\n') == std::string::npos) {
    *error = "Xvfb did not report a display";
    return nullptr;
  }
  // E.g. "99\n" becomes the name ":99".
  number.resize(number.find('\n'));
  server->name_ = ':';
  server->name_ += number;
  // Process-wide, and set before connecting so even errors during the connection setup are
  // ignored.
  XSetErrorHandler(IgnoreXError);
  server->display_ = XOpenDisplay(server->name_.c_str());
  if (!server->display_) {
    *error = "cannot connect to " + server->name_;
    return nullptr;
  }
  SurviveServerLoss(server->display_);
  return server;
}

// Stops the server at once with SIGKILL and reaps it; display_ stays open until the destructor.
void XServer::Kill() {
  if (pid_ <= 0) return;
  // A killed server leaves its socket file behind; the next server on the
  // number would replace it, but we remove it ourselves unless that has
  // happened already.
  const std::string socket = "/tmp/.X11-unix/X" + name_.substr(1);
  struct stat before {};
  // The socket's inode is recorded first, so a socket made afterwards by another server on the
  // same number (a different inode) is left alone.
  const bool had_socket = stat(socket.c_str(), &before) == 0;
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  struct stat after {};
  if (had_socket && stat(socket.c_str(), &after) == 0 && after.st_ino == before.st_ino) {
    unlink(socket.c_str());
  }
}

// Closes the connection, then asks the server to end with SIGTERM, checking every 5 ms and
// resorting to SIGKILL after 5 seconds; after Kill pid_ is -1 and only the connection is closed.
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

// mkdtemp fills in the XXXXXX in place and creates the directory; on failure path_ stays empty and
// the destructor does nothing.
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
    // Directories are opened up as the iterator reaches them and before it descends, so an
    // unreadable directory can still be entered; symlinks are skipped because is_directory follows
    // them.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      chmod(it->path().c_str(), 0700);
    }
  }
  // The top directory too, since the iterator never yields it; errors are ignored throughout.
  chmod(path_.c_str(), 0700);
  std::filesystem::remove_all(path_, ec);
}

// Copies the process's environment without any variable named in overrides, then appends each
// override that has a value; e.g. with A=0, B=2, C=3 inherited, {{"A","1"},{"B",nullopt}} gives
// C=3 then A=1. An override repeated with values is appended once for each.
std::vector<std::string> Environment(const std::vector<EnvOverride>& overrides) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    // An entry without '=' counts as all name.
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

// posix_spawn is used without PATH search, so path must name the file itself. Standard input and
// output go to /dev/null and standard error to a fresh temporary file, which mkstemp creates and
// the child reopens with O_TRUNC.
std::unique_ptr<Child> Child::Spawn(const std::string& path, const std::vector<std::string>& args,
                                    const std::vector<std::string>& env) {
  std::unique_ptr<Child> child(new Child);
  std::string pattern = (std::filesystem::temp_directory_path() / "xh-stderr-XXXXXX").string();
  const int fd = mkstemp(pattern.data());
  // Failing to make the stderr file fails the whole spawn.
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
  // The returned null destroys the child, whose destructor removes the stderr file but, with pid
  // -1, kills nothing.
  if (rc != 0) {
    child->pid_ = -1;
    return nullptr;
  }
  return child;
}

// A child not yet reaped through Wait is killed and reaped here so it does not outlive the test;
// the stderr file goes too, so Stderr must be read before.
Child::~Child() {
  if (pid_ > 0 && !result_) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (!stderr_path_.empty()) unlink(stderr_path_.c_str());
}

// Once reaped, the pid may belong to another process, so nothing is sent after Wait has returned a
// result.
void Child::Signal(int sig) {
  if (pid_ > 0 && !result_) kill(pid_, sig);
}

// A result once obtained is kept and returned without another waitpid. A timeout of 0 makes a
// single non-blocking check, and a waitpid failure other than EINTR (e.g. no such child) ends the
// wait with nullopt.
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

// Everything the child has written to stderr so far; an empty string if the file cannot be opened.
std::string Child::Stderr() const {
  std::ifstream in(stderr_path_);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The predicate runs before the deadline is checked, so a timeout of 0 still tests it once, and a
// slow predicate can run past the deadline.
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (pred()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A window without _NET_WM_PID gives nullopt, which never equals the pid.
Window FindWindowByPid(Display* dpy, pid_t pid, std::chrono::milliseconds timeout) {
  return FindWindow(
      dpy, [&](Window w) { return CardinalProperty(dpy, w, "_NET_WM_PID", XA_CARDINAL) == pid; },
      timeout);
}

// Only the class part of WM_CLASS is compared, not the name part.
Window FindWindowByClass(Display* dpy, const std::string& res_class,
                         std::chrono::milliseconds timeout) {
  return FindWindow(
      dpy, [&](Window w) { return WindowClass(dpy, w).second == res_class; }, timeout);
}

// The raw bytes of _NET_WM_NAME, unchecked; empty if the property is missing or of another type.
std::string WindowTitleUtf8(Display* dpy, Window w) {
  auto bytes = Property(dpy, w, XInternAtom(dpy, "_NET_WM_NAME", False),
                        XInternAtom(dpy, "UTF8_STRING", False));
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// The pair is (res_name, res_class); both are empty when the window has no WM_CLASS.
std::pair<std::string, std::string> WindowClass(Display* dpy, Window w) {
  XClassHint hint{};
  if (!XGetClassHint(dpy, w, &hint)) return {};
  std::pair<std::string, std::string> out{hint.res_name ? hint.res_name : "",
                                          hint.res_class ? hint.res_class : ""};
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return out;
}

// Only tells whether WM_NORMAL_HINTS could be read; which fields are set is in hints->flags.
bool NormalHints(Display* dpy, Window w, XSizeHints* hints) {
  long supplied = 0;
  return XGetWMNormalHints(dpy, w, hints, &supplied) != 0;
}

// The client's top-left corner in root coordinates, through any reparenting; (0, 0) if the
// translation fails.
std::pair<int, int> ClientOrigin(Display* dpy, Window w) {
  int x = 0;
  int y = 0;
  Window child = None;
  XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
  return {x, y};
}

// Moves the real pointer through XTest; XSync makes sure the server has moved it before returning.
void MovePointer(Display* dpy, int root_x, int root_y) {
  XTestFakeMotionEvent(dpy, DefaultScreen(dpy), root_x, root_y, CurrentTime);
  XSync(dpy, False);
}

void MovePointerInClient(Display* dpy, Window w, int x, int y) {
  const auto [ox, oy] = ClientOrigin(dpy, w);
  MovePointer(dpy, ox + x, oy + y);
}

// KeyDown and KeyUp are separate, so a caller pressing a key must release it too.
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
  // Escape is held down while the program is waited for and released afterwards even on timeout,
  // so no key stays pressed for later input.
  KeyDown(dpy, XK_Escape);
  auto info = child.Wait(timeout);
  KeyUp(dpy, XK_Escape);
  return info;
}

// Sent straight to the window with an empty event mask, which delivers it to the client that
// created the window; no window manager is involved.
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

// Reads the window's contents, border excluded, into 0xRRGGBB pixels, each channel scaled to
// 0..255; an empty Image if the window or its image cannot be read.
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
  // Shifts the channel down to its lowest mask bit and scales it: e.g. mask 0xF800 and pixel
  // 0x8000 give 16 of 31, so 16 * 255 / 31 = 131. A zero mask reads as 0.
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

// With XDamageReportNonEmpty the server reports only when the damage region goes from empty to
// non-empty; Poll empties it again. Without the Damage extension damage_ is never created and Poll
// counts nothing.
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

// Takes every pending event off dpy_, the test's own connection, and discards those that are not
// damage reports.
long DamageWatch::Poll() {
  XSync(dpy_, False);
  while (XPending(dpy_) > 0) {
    XEvent ev;
    XNextEvent(dpy_, &ev);
    if (damage_ && ev.type == event_base_ + XDamageNotify) {
      ++count_;
      // Emptying the region re-arms the report, so draws between one notify and this subtraction
      // count once; the count is a lower bound on redraws.
      XDamageSubtract(dpy_, damage_, None, None);
    }
  }
  return count_;
}

// Works on the first output and the first CRTC only; returns false for non-positive sizes, without
// RandR, or when the root does not end up at the asked size.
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
  // No break, so if several modes match, the last one is used.
  for (int i = 0; i < res->nmode; ++i) {
    if (res->modes[i].width == static_cast<unsigned>(width) &&
        res->modes[i].height == static_cast<unsigned>(height)) {
      mode = res->modes[i].id;
    }
  }
  // A new mode has no blanking and a dot clock of 60 per pixel, which gives 60 Hz; e.g. 800x600
  // gets 60 * 800 * 600 = 28,800,000.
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
  // The physical size is scaled with the pixels, e.g. 271 mm for 1024 pixels becomes 271 * 800 /
  // 1024 = 211 mm for 800 pixels.
  const int mm_width = DisplayWidthMM(dpy, screen) * width / DisplayWidth(dpy, screen);
  const int mm_height = DisplayHeightMM(dpy, screen) * height / DisplayHeight(dpy, screen);
  XRRSetCrtcConfig(dpy, res, crtc, CurrentTime, 0, 0, None, RR_Rotate_0, nullptr, 0);
  XRRSetScreenSize(dpy, root, width, height, mm_width, mm_height);
  XRRSetCrtcConfig(dpy, res, crtc, CurrentTime, 0, 0, mode, RR_Rotate_0, &output, 1);
  XRRFreeScreenResources(res);
  XSync(dpy, False);
  XWindowAttributes attrs{};
  // Success is judged by the root window's size after the round trip, not by the RandR calls'
  // results.
  return XGetWindowAttributes(dpy, root, &attrs) && attrs.width == width && attrs.height == height;
}

// The union of the event masks that all clients have selected on the root window.
long RootEventMasks(Display* dpy) {
  XWindowAttributes attrs{};
  if (!XGetWindowAttributes(dpy, DefaultRootWindow(dpy), &attrs)) return 0;
  return attrs.all_event_masks;
}

bool DamageWatch::Presenting(std::chrono::milliseconds timeout) {
  return CountGrows([this] { return Poll(); }, timeout);
}

bool DamageWatch::StandingStill(std::chrono::milliseconds timeout) {
  return CountStandsStill([this] { return Poll(); }, timeout);
}

// Runs openbox from PATH with HOME and the XDG directories inside its own temporary directory and
// without SESSION_MANAGER, then waits until it manages the screen and handles map requests; fails
// with openbox's stderr if it ends or never gets there.
std::unique_ptr<WindowManager> WindowManager::Start(const XServer& server, std::string* error) {
  const std::string openbox = FindProgram("openbox");
  if (openbox.empty()) {
    *error = "openbox is not installed";
    return nullptr;
  }
  std::unique_ptr<WindowManager> wm(new WindowManager);
  const std::string home = wm->home_.path();
  wm->child_ = Child::Spawn(openbox, {"--sm-disable"},
                            Environment({{"DISPLAY", server.name()},
                                         {"HOME", home},
                                         {"XDG_CONFIG_HOME", home + "/config"},
                                         {"XDG_CACHE_HOME", home + "/cache"},
                                         {"XDG_DATA_HOME", home + "/data"},
                                         {"SESSION_MANAGER", std::nullopt}}));
  if (!wm->child_) {
    *error = "cannot run " + openbox;
    return nullptr;
  }
  // It manages the screen once it owns WM_S<screen> and has named its
  // check window on the root; requests to map or move windows are
  // redirected to it from then on, even before it reads them.
  Display* dpy = server.display();
  const Atom wm_selection =
      XInternAtom(dpy, ("WM_S" + std::to_string(DefaultScreen(dpy))).c_str(), False);
  // Managing means the WM_S selection has an owner and the root's _NET_SUPPORTING_WM_CHECK names a
  // window whose own property of that name points back to itself.
  const auto managing = [&] {
    if (XGetSelectionOwner(dpy, wm_selection) == None) return false;
    const auto check =
        CardinalProperty(dpy, DefaultRootWindow(dpy), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    return check && CardinalProperty(dpy, static_cast<Window>(*check), "_NET_SUPPORTING_WM_CHECK",
                                     XA_WINDOW) == check;
  };
  bool ended = false;
  // Stops early when openbox exits, so a failed start is not waited out.
  WaitUntil([&] {
    ended = wm->child_->Wait(std::chrono::milliseconds(0)).has_value();
    return ended || managing();
  });
  // It may still drop a map request sent while it starts up; a window of
  // ours, mapped until it is managed (has WM_STATE), shows that it has
  // settled down to handling requests.
  const Window probe = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
  const Atom wm_state = XInternAtom(dpy, "WM_STATE", False);
  auto next_map = Clock::now();
  // The probe is mapped again every 200 ms until openbox gives it WM_STATE; openbox ending also
  // stops the wait, and the check below then reports the failure.
  const bool settled = !ended && WaitUntil([&] {
    if (CardinalProperty(dpy, probe, "WM_STATE", wm_state)) return true;
    if (wm->child_->Wait(std::chrono::milliseconds(0))) return true;
    if (Clock::now() >= next_map) {
      XMapWindow(dpy, probe);
      XSync(dpy, False);
      next_map = Clock::now() + std::chrono::milliseconds(200);
    }
    return false;
  });
  XDestroyWindow(dpy, probe);
  XSync(dpy, False);
  // A window manager that failed any check is destroyed on return, and its destructor has nothing
  // left to signal once it is reaped.
  if (!settled || wm->child_->Wait(std::chrono::milliseconds(0)) || !managing()) {
    *error = "openbox did not take over the screen: " + wm->child_->Stderr();
    return nullptr;
  }
  return wm;
}

// Asks openbox to end and waits up to 5 seconds; if it is still running, the Child destructor
// kills it.
WindowManager::~WindowManager() {
  if (child_) {
    child_->Signal(SIGTERM);
    child_->Wait(std::chrono::seconds(5));
  }
}

pid_t WindowManager::pid() const { return child_ ? child_->pid() : -1; }

// The four values are passed in property order, which EWMH defines as left, right, top, bottom.
std::optional<Extents> FrameExtents(Display* dpy, Window w) {
  auto bytes = Property(dpy, w, XInternAtom(dpy, "_NET_FRAME_EXTENTS", False), XA_CARDINAL);
  if (!bytes || bytes->size() < 4 * sizeof(long)) return std::nullopt;
  long v[4];
  std::memcpy(v, bytes->data(), sizeof v);
  return Extents{v[0], v[1], v[2], v[3]};
}

// Climbs to the ancestor just under the root (the window manager's frame, or w itself when not
// reparented) and returns its position; if a query fails on the way, the last window reached is
// used.
std::pair<int, int> FrameOrigin(Display* dpy, Window w) {
  const Window root = DefaultRootWindow(dpy);
  Window top = w;
  for (;;) {
    Window root_return = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(dpy, top, &root_return, &parent, &children, &n)) break;
    if (children) XFree(children);
    if (parent == root || parent == None) break;
    top = parent;
  }
  XWindowAttributes attrs{};
  if (!XGetWindowAttributes(dpy, top, &attrs)) return {0, 0};
  return {attrs.x, attrs.y};
}

// EWMH request to the window manager: timestamp, then source indication 2, the one used for pagers
// and direct user actions.
void SendCloseWindow(Display* dpy, Window w) {
  SendToRoot(dpy, w, "_NET_CLOSE_WINDOW", {CurrentTime, 2});
}

// XIconifyWindow asks the window manager by a message to the root; the window is iconic only once
// the manager acts.
void Minimise(Display* dpy, Window w) {
  XIconifyWindow(dpy, w, DefaultScreen(dpy));
  XSync(dpy, False);
}

// Source indication 2, a timestamp, and 0 for the requester's own active window.
void Activate(Display* dpy, Window w) {
  SendToRoot(dpy, w, "_NET_ACTIVE_WINDOW", {2, CurrentTime, 0});
}

// The first item of WM_STATE is the state; a window without WM_STATE is never reported as
// minimised.
bool Minimised(Display* dpy, Window w) {
  const Atom wm_state = XInternAtom(dpy, "WM_STATE", False);
  return CardinalProperty(dpy, w, "WM_STATE", wm_state) == IconicState;
}

// None when the window manager has not set _NET_ACTIVE_WINDOW.
Window ActiveWindow(Display* dpy) {
  const auto active =
      CardinalProperty(dpy, DefaultRootWindow(dpy), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  return active ? static_cast<Window>(*active) : None;
}

// Arrival times taken with this clock are the ones in PresentCompletion and
// NewWindowWatch::created.
std::int64_t MonotonicMicros() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Only Pixmap completions count. not_copy counts those not done by copying, and doubled_blanks
// counts each vblank (msc) that got a second pixmap once. Intervals come from ust in microseconds,
// given in milliseconds; e.g. 61 presents over 1.0 s give 60 per second. Percentiles take the
// nearest rank, index round(p * (n - 1)): for 100 gaps the median is index 50 and p99 index 98.
// With fewer than two presents only the counts are filled in.
PresentSummary SummarisePresents(const std::vector<PresentCompletion>& completions) {
  PresentSummary s;
  std::vector<const PresentCompletion*> pixmaps;
  std::map<std::uint64_t, int> per_blank;
  for (const auto& c : completions) {
    if (c.kind != PresentCompleteKindPixmap) continue;
    pixmaps.push_back(&c);
    if (c.mode != PresentCompleteModeCopy) ++s.not_copy;
    if (++per_blank[c.msc] == 2) ++s.doubled_blanks;
  }
  s.presents = pixmaps.size();
  if (pixmaps.size() < 2) return s;
  std::vector<double> gaps;
  for (std::size_t i = 1; i < pixmaps.size(); ++i) {
    gaps.push_back(static_cast<double>(static_cast<std::int64_t>(pixmaps[i]->ust) -
                                       static_cast<std::int64_t>(pixmaps[i - 1]->ust)) /
                   1000.0);
  }
  const double span_s = static_cast<double>(pixmaps.back()->ust - pixmaps.front()->ust) / 1000000.0;
  if (span_s > 0) s.per_second = static_cast<double>(gaps.size()) / span_s;
  std::sort(gaps.begin(), gaps.end());
  const auto at = [&](double p) {
    return gaps[static_cast<std::size_t>(p * static_cast<double>(gaps.size() - 1) + 0.5)];
  };
  s.interval_min_ms = gaps.front();
  s.interval_median_ms = at(0.5);
  s.interval_p99_ms = at(0.99);
  return s;
}

namespace detail {

// A connection of the watches' own: its events are theirs alone. It records
// the Present completions of the windows selected on it and, when asked,
// selects them on every new top-level window as it learns of it.
class PresentConnection {
 public:
  // A second connection to the same display as like; if it cannot be opened, dpy_ is null, ok_
  // stays false and every method does nothing. The Present opcode is kept to recognise its
  // GenericEvents.
  explicit PresentConnection(Display* like) : dpy_(XOpenDisplay(DisplayString(like))) {
    if (!dpy_) return;
    SurviveServerLoss(dpy_);
    int event_base = 0;
    int error_base = 0;
    ok_ = XPresentQueryExtension(dpy_, &opcode_, &event_base, &error_base);
  }
  ~PresentConnection() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  PresentConnection(const PresentConnection&) = delete;
  PresentConnection& operator=(const PresentConnection&) = delete;

  bool ok() const { return ok_; }
  Display* display() const { return dpy_; }

  // The round trip puts the selection in force before returning, and the empty record lets
  // RecordOf find the window before any completion arrives.
  void Watch(Window w) {
    if (!ok_) return;
    XPresentSelectInput(dpy_, w, PresentCompleteNotifyMask);
    XSync(dpy_, False);
    records_[w];
  }

  void WatchNewWindows() {
    if (!ok_) return;
    // CreateNotify arrives only for windows created directly under the root.
    XSelectInput(dpy_, DefaultRootWindow(dpy_), SubstructureNotifyMask);
    watch_new_ = true;
    XSync(dpy_, False);
  }

  // Everything the server has sent up to now.
  void Sync() {
    if (!dpy_) return;
    XSync(dpy_, False);
    Drain();
  }

  // What has arrived, without a round trip.
  void Drain() {
    if (!dpy_) return;
    while (XPending(dpy_) > 0) {
      XEvent ev;
      XNextEvent(dpy_, &ev);
      Handle(ev);
    }
  }

  // Waits up to `timeout` for the server to send something.
  void WaitReadable(std::chrono::milliseconds timeout) {
    // Only waits; nothing is read. Returns at once if events are already queued.
    if (!dpy_ || XPending(dpy_) > 0) return;
    pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
    poll(&p, 1, static_cast<int>(timeout.count()));
  }

  struct Record {
    std::vector<PresentCompletion> completions;
    long pixmaps = 0;
  };
  // An unknown window gets a shared empty record.
  const Record& RecordOf(Window w) const {
    static const Record none;
    const auto it = records_.find(w);
    return it == records_.end() ? none : it->second;
  }
  const std::vector<std::pair<Window, std::int64_t>>& created() const { return created_; }

 private:
  void Handle(XEvent& ev) {
    if (watch_new_ && ev.type == CreateNotify) {
      // Select first, note after: the program may present any moment now.
      XPresentSelectInput(dpy_, ev.xcreatewindow.window, PresentCompleteNotifyMask);
      // Flushed without a round trip, so handling stays quick; the arrival time is taken after the
      // selection has been sent.
      XFlush(dpy_);
      created_.emplace_back(ev.xcreatewindow.window, MonotonicMicros());
      records_[ev.xcreatewindow.window];
      return;
    }
    if (ev.type != GenericEvent || ev.xcookie.extension != opcode_) return;
    if (!XGetEventData(dpy_, &ev.xcookie)) return;
    if (ev.xcookie.evtype == PresentCompleteNotify) {
      const auto* e = static_cast<const XPresentCompleteNotifyEvent*>(ev.xcookie.data);
      // Completions of windows never watched explicitly get a record of their own too.
      Record& r = records_[e->window];
      r.completions.push_back(
          {e->kind, e->mode, e->serial_number, e->msc, e->ust, MonotonicMicros()});
      if (e->kind == PresentCompleteKindPixmap) ++r.pixmaps;
    }
    XFreeEventData(dpy_, &ev.xcookie);
  }

  Display* dpy_;
  bool ok_ = false;
  int opcode_ = 0;
  bool watch_new_ = false;
  std::map<Window, Record> records_;
  std::vector<std::pair<Window, std::int64_t>> created_;
};

}  // namespace detail

PresentWatch::PresentWatch(Display* dpy, Window w)
    : connection_(std::make_shared<detail::PresentConnection>(dpy)), window_(w) {
  // The window may have been made on dpy a moment ago, still unsent.
  XSync(dpy, False);
  connection_->Watch(w);
}

// Shares a connection that is already recording, so completions the window had before this watch
// existed are kept.
PresentWatch::PresentWatch(std::shared_ptr<detail::PresentConnection> connection, Window w)
    : connection_(std::move(connection)), window_(w) {}

PresentWatch::~PresentWatch() = default;

bool PresentWatch::ok() const { return connection_->ok(); }

// A round trip first, so everything the server has sent up to now is counted; only Pixmap
// completions count.
long PresentWatch::Poll() {
  connection_->Sync();
  return connection_->RecordOf(window_).pixmaps;
}

// A reference into the connection's records, valid as long as the connection lives.
const std::vector<PresentCompletion>& PresentWatch::completions() const {
  return connection_->RecordOf(window_).completions;
}

bool PresentWatch::Presenting(std::chrono::milliseconds timeout) {
  return CountGrows([this] { return Poll(); }, timeout);
}

bool PresentWatch::StandingStill(std::chrono::milliseconds timeout) {
  return CountStandsStill([this] { return Poll(); }, timeout);
}

NewWindowWatch::NewWindowWatch(Display* dpy)
    : connection_(std::make_shared<detail::PresentConnection>(dpy)) {
  connection_->WatchNewWindows();
}

NewWindowWatch::~NewWindowWatch() = default;

bool NewWindowWatch::ok() const { return connection_->ok(); }

// A copy, taken after a round trip, of every window created under the root so far, each with its
// arrival time from MonotonicMicros.
std::vector<std::pair<Window, std::int64_t>> NewWindowWatch::created() {
  connection_->Sync();
  return connection_->created();
}

// Finds the first new top-level window whose _NET_WM_PID is pid and returns a PresentWatch sharing
// this connection, so completions since its creation are included; nullptr without Present or on
// timeout.
std::unique_ptr<PresentWatch> NewWindowWatch::WatchPid(pid_t pid,
                                                       std::chrono::milliseconds timeout) {
  if (!ok()) return nullptr;
  Display* dpy = connection_->display();
  // _NET_WM_PID comes a moment after the window: look again at the windows
  // that had none yet.
  std::set<Window> settled;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // No round trip each round; new events are waited for on the socket in 5 ms steps below.
    connection_->Drain();
    for (const auto& [w, at] : connection_->created()) {
      if (settled.count(w)) continue;
      const auto owner = CardinalProperty(dpy, w, "_NET_WM_PID", XA_CARDINAL);
      if (!owner) continue;
      if (*owner == pid) return std::unique_ptr<PresentWatch>(new PresentWatch(connection_, w));
      // Windows owned by another pid are not read again; those without the property yet are read
      // each round.
      settled.insert(w);
    }
    if (Clock::now() >= deadline) return nullptr;
    connection_->WaitReadable(std::chrono::milliseconds(5));
  }
}

}  // namespace xh
