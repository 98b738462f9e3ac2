// Smoke test of the real window program, run under an X server (xvfb-run). It starts `tarnwell`,
// finds its window by title, checks the window's fixed settings as X sees them, reads the page's
// verdict off the screen, saves a screenshot, then closes the window while a clock runs and
// expects a clean, prompt exit.
//
// Modes:
//   bridge        a copy of the program beside a resource folder holding the bridge check page
//                 (tests/app/bridge_page.html, .js, .css), the shipped scenarios and two derived ones with a
//                 fast and a slow clock; closed with WM_DELETE_WINDOW, as by the close button.
//   no-scenarios  the same without a scenarios folder: the window opens, the list is empty;
//                 ended with SIGTERM.
//   installed     like bridge, on an installed tree (--prefix): bin/tarnwell and share/tarnwell.
//   page          the program (--exe) with its own page, built or installed: the screen must show
//                 more than the background. Skipped (77) when the page is missing.
//
// Exit status: 0 passed, 1 failed, 77 skipped.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/api.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using json = nlohmann::ordered_json;

namespace {

const char* const kTitle = "Tarnwell \u2014 Corvane Critical Care Transport Simulator";
constexpr int kMinWidth = 1100, kMinHeight = 700;

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};
constexpr Rgb kBackground{0x0B, 0x0F, 0x10};
constexpr Rgb kPass{30, 143, 78};  // the bridge page's colour for "every check passed"

int g_failures = 0;

void fail(const std::string& what) {
  std::printf("FAIL: %s\n", what.c_str());
  ++g_failures;
}
void pass(const std::string& what) { std::printf("ok:   %s\n", what.c_str()); }
void check(bool cond, const std::string& what) { cond ? pass(what) : fail(what); }

std::string fmt_seconds(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, " in %.2f s", s);
  return buf;
}

bool wait_until(double seconds, const std::function<bool()>& done) {
  auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

// ---- Files ----

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Copies the shipped scenarios (unless they are there already) and adds two derived from the
// first: slow_clock.json (one tick in ten minutes, so none comes during the test) and
// fast_clock.json (ten ticks a second).
void add_scenarios(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(from))
    if (e.path().extension() == ".json") files.push_back(e.path());
  if (files.empty()) throw std::runtime_error("no scenarios in " + from.string());
  std::sort(files.begin(), files.end());
  if (!fs::equivalent(from, to))
    for (const auto& f : files)
      fs::copy_file(f, to / f.filename(), fs::copy_options::overwrite_existing);
  std::ifstream in(files.front());
  json base = json::parse(in);
  for (auto [name, interval] : {std::pair{"slow_clock", 600.0}, std::pair{"fast_clock", 0.1}}) {
    json s = base;
    s["id"] = name;
    s["title"] = std::string("Smoke test \u2014 ") + name;
    s["clock"] = {{"tick_interval_sec", interval}, {"sim_minutes_per_tick", 1}};
    write_file(to / (std::string(name) + ".json"), s.dump(2));
  }
}

// Every key of `v` as a path from the root ("/labs/hgb_gdl", array items by index), in the order
// the JSON holds them. The bridge page lists a value's keys the same way.
void key_paths(const json& v, const std::string& path, std::vector<std::string>& out) {
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      std::string child = path + "/" + it.key();  // a copy: `out` may move its strings
      out.push_back(child);
      key_paths(it.value(), child, out);
    }
  } else if (v.is_array()) {
    for (size_t i = 0; i < v.size(); ++i) key_paths(v[i], path + "/" + std::to_string(i), out);
  }
}

json key_paths(const json& v) {
  std::vector<std::string> out;
  key_paths(v, "", out);
  return out;
}

// What the page must see of the briefing case, with its keys in the order the engine writes them:
// the case file's own order of its labs, 12-lead and general impression, and the whole key order
// of the briefing, of the record after loading and of the record after taking vitals. Adds
// proto_labs.json, the same case with a lab named "__proto__" among the others: a key that a
// JavaScript object literal would take for the object's prototype.
json key_order_expectations(const fs::path& resources) {
  const char* file = "hemorrhagic_shock_transfer.json";
  std::ifstream in(resources / "scenarios" / file);
  json scenario = json::parse(in);
  json proto = scenario;
  proto["id"] = "proto_labs";
  proto["labs"] = {{"hgb_gdl", 8.1}, {"__proto__", 2}, {"lactate", 4.2}};
  write_file(resources / "scenarios" / "proto_labs.json", proto.dump(2));
  auto keys = [](const json& object) {
    json names = json::array();
    for (auto it = object.begin(); it != object.end(); ++it) names.push_back(it.key());
    return names;
  };
  tarnwell::ApiOptions options;
  options.resource_dir = resources;
  options.real_clock = false;
  tarnwell::Api api(std::move(options));
  json loaded = api.call("load_scenario", json::array({file}));
  json briefing = api.call("get_scenario_briefing");
  json vitals = api.call("take_vitals");
  api.call("load_scenario", json::array({"proto_labs.json"}));
  json proto_labs = api.call("take_vitals").at("labs");
  return {{"file", file},
          {"proto_file", "proto_labs.json"},
          {"proto_labs", keys(proto_labs)},
          {"labs", keys(scenario.at("labs"))},
          {"ecg_12lead", keys(scenario.at("ecg_12lead"))},
          {"general_impression", keys(scenario.at("general_impression"))},
          {"briefing", key_paths(briefing)},
          {"loaded", key_paths(loaded)},
          {"vitals", key_paths(vitals)}};
}

// Writes the bridge check page (bridge_page.html as index.html, with its script and style beside
// it) and its settings into `web`; with `scenarios`, the folder beside it must already hold them.
// Adds outside.txt, a link to a file beside `web`, which the program must not serve.
void add_bridge_page(const fs::path& web, const fs::path& page, bool scenarios) {
  fs::create_directories(web);
  fs::copy_file(page, web / "index.html", fs::copy_options::overwrite_existing);
  for (const char* extension : {".js", ".css"}) {
    fs::path part = fs::path(page).replace_extension(extension);
    fs::copy_file(part, web / part.filename(), fs::copy_options::overwrite_existing);
  }
  json smoke = {{"scenarios", scenarios}, {"slow", "slow_clock.json"}, {"fast", "fast_clock.json"}};
  if (scenarios) smoke["order"] = key_order_expectations(web.parent_path());
  write_file(web / "smoke.js", "window.SMOKE = " + smoke.dump() + ";\n");
  write_file(web.parent_path() / "outside.txt", "not the page's\n");
  fs::remove(web / "outside.txt");
  fs::create_symlink(web.parent_path() / "outside.txt", web / "outside.txt");
}

// ---- Screenshots ----

struct Image {
  int width = 0, height = 0;
  std::vector<Rgb> pixels;
  Rgb at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

Image grab(Display* dpy, Window win, int x, int y, int w, int h) {
  Image img;
  XImage* xi = XGetImage(dpy, win, x, y, w, h, AllPlanes, ZPixmap);
  if (!xi) return img;
  img.width = w;
  img.height = h;
  img.pixels.reserve(static_cast<size_t>(w) * h);
  auto channel = [](unsigned long pixel, unsigned long mask) {
    int shift = 0;
    while (mask && !(mask & 1)) mask >>= 1, ++shift;
    return static_cast<int>(((pixel >> shift) & mask) * 255 / (mask ? mask : 1));
  };
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      unsigned long p = XGetPixel(xi, i, j);
      img.pixels.push_back({channel(p, xi->red_mask), channel(p, xi->green_mask),
                            channel(p, xi->blue_mask)});
    }
  XDestroyImage(xi);
  return img;
}

void write_png(const fs::path& path, const Image& img) {
  std::string raw;
  raw.reserve(static_cast<size_t>(img.width * 3 + 1) * img.height);
  for (int y = 0; y < img.height; ++y) {
    raw += '\0';  // filter: none
    for (int x = 0; x < img.width; ++x) {
      Rgb c = img.at(x, y);
      raw += static_cast<char>(c.r);
      raw += static_cast<char>(c.g);
      raw += static_cast<char>(c.b);
    }
  }
  uLongf packed_size = compressBound(raw.size());
  std::string packed(packed_size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
            reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 6);
  packed.resize(packed_size);

  std::string out = "\x89PNG\r\n\x1a\n";
  auto u32 = [](std::string& s, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xFF);
  };
  auto chunk = [&](const char* type, const std::string& data) {
    u32(out, static_cast<uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    auto crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size());
    u32(out, static_cast<uint32_t>(crc));
  };
  std::string header;
  u32(header, img.width);
  u32(header, img.height);
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, no interlace
  chunk("IHDR", header);
  chunk("IDAT", packed);
  chunk("IEND", "");
  write_file(path, out);
}

struct Census {
  size_t total = 0, background = 0, pass = 0, fail = 0;
  int fail_step = 0;
  size_t colours = 0;
};

Census census(const Image& img) {
  Census c;
  std::set<uint32_t> seen;
  std::map<int, size_t> fail_steps;
  for (const Rgb& p : img.pixels) {
    ++c.total;
    if (p == kBackground) ++c.background;
    if (p == kPass) ++c.pass;
    if (p.r == 176 && p.g == 48) ++c.fail, ++fail_steps[p.b];
    if (seen.size() < 4096) seen.insert(static_cast<uint32_t>(p.r << 16 | p.g << 8 | p.b));
  }
  c.colours = seen.size();
  size_t most = 0;
  for (auto [step, n] : fail_steps)
    if (n > most) most = n, c.fail_step = step;
  return c;
}

// ---- X windows ----

std::string utf8_property(Display* dpy, Window w, const char* name) {
  Atom prop = XInternAtom(dpy, name, False), type = XInternAtom(dpy, "UTF8_STRING", False);
  Atom actual;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string text;
  if (XGetWindowProperty(dpy, w, prop, 0, 1024, False, type, &actual, &format, &count, &after,
                         &data) == Success && data) {
    text.assign(reinterpret_cast<char*>(data), count);
  }
  if (data) XFree(data);
  return text;
}

std::vector<std::string> atom_list(Display* dpy, Window w, const char* name) {
  Atom prop = XInternAtom(dpy, name, False);
  Atom actual;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::vector<std::string> names;
  if (XGetWindowProperty(dpy, w, prop, 0, 64, False, XA_ATOM, &actual, &format, &count, &after,
                         &data) == Success && data) {
    for (unsigned long i = 0; i < count; ++i) {
      char* n = XGetAtomName(dpy, reinterpret_cast<Atom*>(data)[i]);
      if (n) names.emplace_back(n), XFree(n);
    }
  }
  if (data) XFree(data);
  return names;
}

std::optional<Window> find_window(Display* dpy) {
  Window root = DefaultRootWindow(dpy), parent, *children = nullptr;
  unsigned int n = 0;
  std::optional<Window> found;
  if (!XQueryTree(dpy, root, &root, &parent, &children, &n)) return found;
  for (unsigned int i = 0; i < n && !found; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(dpy, children[i], &a) && a.map_state == IsViewable &&
        utf8_property(dpy, children[i], "_NET_WM_NAME") == kTitle)
      found = children[i];
  }
  if (children) XFree(children);
  return found;
}

void send_delete(Display* dpy, Window w) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, w, False, NoEventMask, &ev);
  XFlush(dpy);
}

// ---- The program ----

struct Child {
  pid_t pid = -1;
  std::optional<int> status;  // set once reaped

  bool running() {
    if (status) return false;
    int st;
    if (waitpid(pid, &st, WNOHANG) == pid) status = st;
    return !status;
  }
  ~Child() {
    if (running()) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

std::string describe(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

struct Options {
  std::string mode;
  fs::path exe, scenarios, page, prefix, shot;
};

int run(const Options& o) {
  // Lay out the resource folder the program will find beside itself.
  fs::path exe = o.exe;
  std::optional<fs::path> scratch;
  if (o.mode == "bridge" || o.mode == "no-scenarios") {
    char tmpl[] = "/tmp/tarnwell-smoke-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    scratch = tmpl;
    exe = *scratch / "tarnwell";
    fs::copy_file(o.exe, exe);  // a copy, not a link: the program looks beside its real file
    if (o.mode == "bridge") add_scenarios(o.scenarios, *scratch / "resources" / "scenarios");
    add_bridge_page(*scratch / "resources" / "web", o.page, o.mode == "bridge");
  } else if (o.mode == "installed") {
    exe = o.prefix / "bin" / "tarnwell";
    fs::path share = o.prefix / "share" / "tarnwell";
    check(fs::is_regular_file(exe), "installed bin/tarnwell");
    check(fs::is_regular_file(share / "web" / "index.html"),
          "installed share/tarnwell/web/index.html");
    check(fs::is_directory(share / "scenarios"), "installed share/tarnwell/scenarios");
    add_scenarios(share / "scenarios", share / "scenarios");
    add_bridge_page(share / "web", o.page, true);
  } else if (o.mode == "page") {
    // Where the program looks: resources/ beside it (build tree), else ../share/tarnwell.
    fs::path dir = exe.parent_path();
    fs::path resources = fs::is_directory(dir / "resources") ? dir / "resources"
                                                             : dir / ".." / "share" / "tarnwell";
    fs::path page = resources / "web" / "index.html";
    if (!fs::is_regular_file(page)) {
      std::printf("skipped: no page at %s\n", page.c_str());
      return 77;
    }
  } else {
    throw std::runtime_error("unknown mode " + o.mode);
  }
  const bool bridge_page = o.mode != "page";

  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) throw std::runtime_error("no X display (run under xvfb-run)");
  // Windows come and go while we look (GTK makes short-lived ones): a window gone between two
  // requests is no failure, so X errors must not end the test the way Xlib's default handler does.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });

  Child child;
  child.pid = fork();
  if (child.pid == 0) {
    execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }

  std::optional<Window> win;
  wait_until(120, [&] { return !child.running() || (win = find_window(dpy)).has_value(); });
  if (!win) {
    fail(child.status ? "program ended before its window appeared: " + describe(*child.status)
                      : "no window titled \"" + std::string(kTitle) + "\"");
    return 1;
  }
  pass("window titled \"" + std::string(kTitle) + "\"");

  XWindowAttributes attrs;
  XGetWindowAttributes(dpy, *win, &attrs);
  check(attrs.width >= kMinWidth && attrs.height >= kMinHeight,
        "window size " + std::to_string(attrs.width) + "x" + std::to_string(attrs.height) +
            " at least the minimum");
  XSizeHints hints{};
  long supplied = 0;
  XGetWMNormalHints(dpy, *win, &hints, &supplied);
  check((hints.flags & PMinSize) && hints.min_width == kMinWidth && hints.min_height == kMinHeight,
        "minimum size hint " + std::to_string(hints.min_width) + "x" +
            std::to_string(hints.min_height));
  auto state = atom_list(dpy, *win, "_NET_WM_STATE");
  auto has = [&](const char* a) { return std::find(state.begin(), state.end(), a) != state.end(); };
  check(has("_NET_WM_STATE_MAXIMIZED_VERT") && has("_NET_WM_STATE_MAXIMIZED_HORZ"),
        "asks to start maximized");

  // Read the page's verdict (or, for the program's own page, wait for it to paint).
  Image shot;
  Census c;
  auto look = [&] {
    XGetWindowAttributes(dpy, *win, &attrs);
    shot = grab(dpy, *win, 0, 0, attrs.width, attrs.height);
    c = census(shot);
    if (!child.running()) return true;
    if (bridge_page) return c.pass * 2 > c.total || c.fail * 2 > c.total;
    return c.colours > 1 && c.background * 10 < c.total * 9;
  };
  wait_until(240, look);
  if (!child.running()) {
    fail("program ended while the page ran: " + describe(*child.status));
    return 1;
  }
  if (bridge_page) {
    if (c.pass * 2 > c.total)
      pass("bridge page: every check passed (ready, round trips, rejections, pushes, ticks)");
    else if (c.fail * 2 > c.total)
      fail("bridge page: check " + std::to_string(c.fail_step) + " failed (see the screenshot)");
    else
      fail("bridge page gave no verdict");
  }

  // The screenshot: the whole screen, as a person would see it.
  XWindowAttributes root_attrs;
  XGetWindowAttributes(dpy, DefaultRootWindow(dpy), &root_attrs);
  Image screen = grab(dpy, DefaultRootWindow(dpy), 0, 0, root_attrs.width, root_attrs.height);
  write_png(o.shot, screen);
  std::printf("screenshot: %s\n", o.shot.c_str());
  check(c.colours > 1 && c.background < c.total,
        "window not blank (" + std::to_string(c.colours) + " colours, " +
            std::to_string(100 * c.background / std::max<size_t>(c.total, 1)) + "% background)");

  // Close while the clock runs: the program must end by itself, promptly and cleanly.
  auto closed_at = Clock::now();
  if (o.mode == "no-scenarios") {
    kill(child.pid, SIGTERM);
  } else {
    send_delete(dpy, *win);
  }
  bool ended = wait_until(30, [&] { return !child.running(); });
  double took = std::chrono::duration<double>(Clock::now() - closed_at).count();
  if (!ended) {
    fail("program still running 30 s after its window was closed");
  } else {
    check(WIFEXITED(*child.status) && WEXITSTATUS(*child.status) == 0,
          std::string(o.mode == "no-scenarios" ? "SIGTERM" : "closing the window") + " ends it: " +
              describe(*child.status) + fmt_seconds(took));
  }
  XCloseDisplay(dpy);
  if (scratch) fs::remove_all(*scratch);
  return g_failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line out at once: a crash keeps what went before
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    fs::path v = argv[i + 1];
    if (k == "--mode") o.mode = v.string();
    else if (k == "--exe") o.exe = v;
    else if (k == "--scenarios") o.scenarios = v;
    else if (k == "--page") o.page = v;
    else if (k == "--prefix") o.prefix = v;
    else if (k == "--shot") o.shot = v;
  }
  try {
    int rc = run(o);
    if (rc != 77) std::printf("%s\n", rc == 0 ? "PASSED" : "FAILED");
    return rc;
  } catch (const std::exception& e) {
    std::printf("FAIL: %s\n", e.what());
    return 1;
  }
}
