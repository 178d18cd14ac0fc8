// The single-copy selection.
#include "single_copy.h"

#include <cstdint>
#include <cstdio>

namespace kit {

std::string SingleCopySelectionName(const std::string& key) {
  // FNV-1a over the key's bytes: the name stays plain ASCII whatever the key.
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : key) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  char name[48];
  std::snprintf(name, sizeof name, "BOARD_DEMO_%016llx", static_cast<unsigned long long>(hash));
  return name;
}

bool AcquireSingleCopy(Display* dpy, const std::string& key, std::string* error) {
  const Atom selection = XInternAtom(dpy, SingleCopySelectionName(key).c_str(), False);
  // The owner: a window that is never shown and lives with the connection.
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  const Window owner = XCreateWindow(dpy, DefaultRootWindow(dpy), -1, -1, 1, 1, 0, 0, InputOnly,
                                     CopyFromParent, CWOverrideRedirect, &attrs);
  // With the server grabbed, no other copy can come between the check and
  // the claim.
  XGrabServer(dpy);
  const Window holder = XGetSelectionOwner(dpy, selection);
  if (holder == None) XSetSelectionOwner(dpy, selection, owner, CurrentTime);
  XUngrabServer(dpy);
  const bool ours = holder == None && XGetSelectionOwner(dpy, selection) == owner;
  if (!ours) {
    XDestroyWindow(dpy, owner);
    XFlush(dpy);
    *error = "another copy is already running";
  }
  return ours;
}

}  // namespace kit
