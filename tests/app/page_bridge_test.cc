/*
 * Pins down what passes between the window program and its web page: the scripts sent in, the
 * messages and commands coming back, and which addresses and files the page may reach. Most tests
 * walk a table of cases and print the case's input on a mismatch, so a new rule usually means a
 * new row. The file lookup test builds a real folder tree with links, one compositing test changes
 * the process environment and puts it back, and the push slot test is a single sequence in which
 * each step depends on the state left by the one before.
 */
#include "app/page_bridge.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace tarnwell {
namespace {

TEST(WindowSettings, FixedValues) {
  // The bytes E2 80 94 are the UTF-8 form of U+2014. This check ties the title to its two parts,
  // and the next one fixes the full text, so changing a part alone fails here or there.
  EXPECT_EQ(std::string(WINDOW_TITLE), std::string(APP_TITLE) + " \xE2\x80\x94 " + APP_FULL_NAME);
  EXPECT_STREQ(WINDOW_TITLE, "Tarnwell \u2014 Corvane Critical Care Transport Simulator");
  EXPECT_EQ(WINDOW_WIDTH, 1440);
  EXPECT_EQ(WINDOW_HEIGHT, 900);
  EXPECT_EQ(WINDOW_MIN_WIDTH, 1100);
  EXPECT_EQ(WINDOW_MIN_HEIGHT, 700);
  EXPECT_TRUE(WINDOW_START_MAXIMIZED);
  EXPECT_STREQ(WINDOW_BACKGROUND, "#0B0F10");
}

// The page parses the record from a string literal: `text` is what JSON.parse gets.
TEST(PushScript, ExactText) {
  // `record` goes in and `text` is the JSON expected inside the script, before it is quoted as a
  // string literal.
  struct Case {
    const char* name;
    json record;
    std::string text;
  };
  const Case cases[] = {
      {"loaded added last when absent", json{{"sim_minute", 3}, {"log", json::array({"a"})}},
       R"({"sim_minute":3,"log":["a"],"loaded":true})"},
      {"loaded false turned true in place", json{{"loaded", false}, {"running", true}},
       R"({"loaded":true,"running":true})"},
      {"non-ASCII written as escapes",
       json{{"log", json::array({"Vitals at t+0 min \u2014 HR 90", "BP +5 \u2192 now MAP 70"})}},
       R"({"log":["Vitals at t+0 min \u2014 HR 90",)"
       R"("BP +5 \u2192 now MAP 70"],"loaded":true})"},
      {"a character outside the BMP as a surrogate pair", json{{"note", "\U0001F489"}},
       R"({"note":"\ud83d\udc89","loaded":true})"},
      {"decimal form kept", json{{"fio2", 40}, {"temp_c", 37.0}},
       R"({"fio2":40,"temp_c":37.0,"loaded":true})"},
  };
  for (const Case& c : cases) {
    std::string script = push_script(c.record);
    EXPECT_EQ(script, "window.onEngineTick(JSON.parse(" + json(c.text).dump() + "))") << c.name;
    // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative and pass
    // the comparison.
    for (unsigned char ch : script) ASSERT_LT(ch, 0x80) << c.name;
  }
  // Traced through both layers, the one backslash in the note becomes two in the JSON text and
  // four in the script.
  EXPECT_EQ(push_script(json{{"note", "a \"b\" \\ \u2014"}}),
            R"(window.onEngineTick(JSON.parse("{\"note\":\"a \\\"b\\\" \\\\ \\u2014\",)"
            R"(\"loaded\":true}")))")
      << "quotes and backslashes escaped once for the JSON text and once for the string literal";
  // Invalid UTF-8 in a record must not stop a push.
  EXPECT_NO_THROW(push_script(json{{"log", json::array({std::string("bad \xFF byte")})}}));
}

// The record may be the whole text or sit under "result", and it comes back with its text
// unchanged, so 2.0 does not turn into 2. A true `loaded` flag is not enough by itself: the
// briefing row has one and is still refused. Text that is no object, or no JSON, gives nullopt
// instead of an exception.
TEST(LoadedRecordOf, OnlyALoadedCasesRecord) {
  const std::string record = R"({"loaded":true,"sim_minute":2.0,"log":["a"]})";
  struct Case {
    std::string text;
    std::optional<std::string> record;
  };
  // `record` in the rows is the string above; the member of the same name is only visible inside
  // the struct.
  const Case cases[] = {
      {record, record},
      {R"({"result":)" + record + R"(,"notice":null,"new_run":false})", record},
      {R"({"loaded":false,"log":[]})", std::nullopt},
      {R"({"result":{"loaded":false,"log":[]},"notice":"x"})", std::nullopt},
      {R"({"title":"briefing","loaded":true})", std::nullopt},
      {R"([1,2])", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(loaded_record_of(c.text), c.record) << c.text;
}

TEST(RelayScript, HandsTheValueOnAsParsedAsciiText) {
  // Unlike a push, this adds no "loaded" key and first tests that the handler exists, so a page
  // without one skips the call. The dash is escaped once, not twice: the string literal itself
  // decodes it, and JSON.parse receives the real character.
  EXPECT_EQ(relay_script(json{{"kind", "doses"}, {"drug", "a \"b\" \u2014"}}),
            R"(window.onStationMessage && window.onStationMessage(JSON.parse()"
            R"("{\"kind\":\"doses\",\"drug\":\"a \\\"b\\\" \u2014\"}")))");
  EXPECT_NO_THROW(relay_script(json{{"text", std::string("bad \xFF byte")}}));
}

TEST(IsAllowedUri, OnlyThePagesOwnOrigin) {
  EXPECT_EQ(page_uri(), "tarnwell://app/index.html");
  struct Case {
    std::string uri;
    bool allowed;
  };
  const Case cases[] = {
      {page_uri(), true},
      {page_uri() + PROCTOR_VIEW_QUERY, true},
      {"tarnwell://app/js/app.js", true},
      {"tarnwell://app/index.html#trend", true},
      {"about:blank", true},
      {"tarnwell://app", false},
      {"tarnwell://apps/index.html", false},
      {"tarnwell://app.evil/index.html", false},
      {"tarnwell://other/index.html", false},
      {"tarnwell:/index.html", false},
      {"file:///opt/tw/share/tarnwell/web/index.html", false},
      {"http://localhost/", false},
      {"https://example.org/index.html", false},
      {"data:text/html,<p>hi</p>", false},
      {"blob:tarnwell://app/1234", false},
      {"javascript:alert(1)", false},
      {"about:srcdoc", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_allowed_uri(c.uri), c.allowed) << c.uri;
}

// A scratch folder removed at the end of the test.
struct ScratchDir {
  std::filesystem::path path;
  // mkdtemp replaces the X's in place, so it needs a writable string, and `path` is set from the
  // result. If it fails, the constructor throws and the destructor does not run, so nothing is
  // removed.
  ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tarnwell-page-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
  }
  // The error_code overload reports a failed removal without throwing, which matters in a
  // destructor. remove_all deletes links themselves and not what they point to.
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// An ofstream does not create folders, so the parents are made first. The temporary stream closes
// at the end of its statement, so the file is complete on return.
void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// Only res/web is served. The files beside it and above it exist for real, so a refused row shows
// that the lookup held back a file it could have found.
TEST(PageFile, ServesOnlyFilesInsideTheWebFolder) {
  namespace fs = std::filesystem;
  ScratchDir scratch;
  const fs::path root = scratch.path / "res";
  const fs::path web = root / "web";
  write_text(web / "index.html", "page");
  write_text(web / "js" / "app.js", "js");
  write_text(web / "a b" / "Zoë.css", "css");
  write_text(root / "scenarios" / "case.json", "{}");
  // The name starts with "web", so comparing paths as plain text prefixes would wrongly take this
  // folder for part of web/.
  write_text(root / "web-other" / "index.html", "other");
  write_text(scratch.path / "secret.txt", "secret");
  fs::create_directories(web / "empty");
  // Two links lead out of web/, one to a file and one to a folder; alias.js stays inside, and
  // js/other reaches the sibling folder from one level down.
  fs::create_symlink(root / "scenarios" / "case.json", web / "case.json");
  fs::create_symlink(root / "scenarios", web / "scenarios");
  fs::create_symlink(web / "js" / "app.js", web / "alias.js");
  fs::create_symlink(root / "web-other", web / "js" / "other");
  // Resolved once here because the temporary folder's own path may contain links, while page_file
  // answers with resolved paths.
  const fs::path real_web = fs::canonical(web);

  struct Case {
    std::string uri;
    std::optional<fs::path> file;  // relative to web/
  };
  // Queries and fragments are dropped, and percent escapes are decoded before the lookup: %6As is
  // "js". Dot segments are refused even when they would stay inside, as in "./index.html". The row
  // built from secret.txt holds an absolute path after the slash; joining an absolute path to a
  // folder with fs::path would discard the folder. Broken escapes and an encoded zero byte give
  // nullopt too.
  const Case cases[] = {
      {"tarnwell://app/index.html", "index.html"},
      {"tarnwell://app/", "index.html"},
      {"tarnwell://app/index.html?view=proctor", "index.html"},
      {"tarnwell://app/index.html#top", "index.html"},
      {"tarnwell://app/js/app.js", "js/app.js"},
      {"tarnwell://app/%6As/app.js", "js/app.js"},
      {"tarnwell://app/a%20b/Zo%C3%AB.css", "a b/Zoë.css"},
      {"tarnwell://app/alias.js", "js/app.js"},  // a link that stays inside is followed
      {"tarnwell://app/../scenarios/case.json", std::nullopt},
      {"tarnwell://app/js/../../scenarios/case.json", std::nullopt},
      {"tarnwell://app/%2e%2e/scenarios/case.json", std::nullopt},
      {"tarnwell://app/%2E%2E/%2E%2E/secret.txt", std::nullopt},
      {"tarnwell://app/js%2F..%2F..%2Fscenarios%2Fcase.json", std::nullopt},
      {"tarnwell://app/./index.html", std::nullopt},
      {"tarnwell://app//index.html", std::nullopt},
      {"tarnwell://app/" + (scratch.path / "secret.txt").string(), std::nullopt},
      {"tarnwell://app/case.json", std::nullopt},                // a link out of the folder
      {"tarnwell://app/scenarios/case.json", std::nullopt},      // through a linked folder
      {"tarnwell://app/js/other/index.html", std::nullopt},      // a sibling folder, by a link
      {"tarnwell://app/js", std::nullopt},                       // a folder
      {"tarnwell://app/empty/", std::nullopt},
      {"tarnwell://app/missing.js", std::nullopt},
      {"tarnwell://app/index.html%00.js", std::nullopt},
      {"tarnwell://app/%zz.html", std::nullopt},
      {"tarnwell://app/index.html%", std::nullopt},
      {"tarnwell://other/index.html", std::nullopt},
      {"file://" + (web / "index.html").string(), std::nullopt},
      {"about:blank", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<fs::path> want;
    // canonical throws if the expected file does not exist, so a mistyped row cannot pass
    // unnoticed. Rows without a file keep `want` empty.
    if (c.file) want = fs::canonical(web / *c.file);
    EXPECT_EQ(page_file(c.uri, web), want) << c.uri;
  }
  // A missing folder must give nullopt and not a filesystem exception.
  EXPECT_EQ(page_file("tarnwell://app/index.html", root / "missing"), std::nullopt)
      << "no folder serves nothing";
  // The folder itself may be reached through a link: what counts is where its files are.
  fs::create_symlink(web, scratch.path / "linked-web");
  // The answer names the file under the real folder, not under the link it was asked through.
  EXPECT_EQ(page_file("tarnwell://app/js/app.js", scratch.path / "linked-web"),
            real_web / "js" / "app.js");
}

// Letter case in the extension is ignored, as logo.PNG and APP.JS show. An unknown extension or
// none at all falls back to application/octet-stream.
TEST(PageMimeType, ByExtension) {
  struct Case {
    const char* file;
    const char* mime;
  };
  const Case cases[] = {
      {"index.html", "text/html"},         {"js/app.js", "text/javascript"},
      {"vendor/uPlot.esm.mjs", "text/javascript"}, {"css/tarnwell.css", "text/css"},
      {"icon.svg", "image/svg+xml"},       {"logo.PNG", "image/png"},
      {"fonts/a.woff2", "font/woff2"},     {"fonts/a.woff", "font/woff"},
      {"fonts/a.ttf", "font/ttf"},         {"fonts/a.otf", "font/otf"},
      {"data.json", "application/json"},   {"APP.JS", "text/javascript"},
      {"vendor/uPlot.LICENSE", "application/octet-stream"},
      {"Makefile", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_STREQ(page_mime_type(c.file), c.mime) << c.file;
}

// "ready" and "proctor" count only when the value is exactly true, so false and 1 are invalid. A
// relay is known by its key, so even null is a valid value, and it travels in `args`. A call
// without args gets an empty list, but args of the wrong type pass through here and are refused
// later by run_command.
TEST(ParseBridgeMessage, Kinds) {
  using Kind = BridgeMessage::Kind;
  struct Case {
    const char* text;
    Kind kind;
    std::string name;
    json args;
  };
  const Case cases[] = {
      {R"({"ready":true})", Kind::ready, "", json::array()},
      {R"({"cmd":"get_state","args":[]})", Kind::call, "get_state", json::array()},
      {R"({"cmd":"load_scenario","args":["a \u2014 b.json", 2, null]})", Kind::call,
       "load_scenario", json::array({"a \u2014 b.json", 2, nullptr})},
      {R"({"cmd":"get_state"})", Kind::call, "get_state", json::array()},
      {R"({"cmd":"get_state","args":"x"})", Kind::call, "get_state", "x"},
      {R"({"proctor":true})", Kind::proctor, "", json::array()},
      {R"({"ready":false})", Kind::invalid, "", json::array()},
      {R"({"proctor":1})", Kind::invalid, "", json::array()},
      {R"({"relay":{"kind":"hello","b":[1]}})", Kind::relay, "", json::parse(R"({"kind":"hello","b":[1]})")},
      {R"({"relay":null})", Kind::relay, "", nullptr},
      {R"({"cmd":7,"args":[]})", Kind::invalid, "", json::array()},
      {R"(["get_state"])", Kind::invalid, "", json::array()},
      {R"(not json)", Kind::invalid, "", json::array()},
      {"", Kind::invalid, "", json::array()},
  };
  for (const Case& c : cases) {
    BridgeMessage m = parse_bridge_message(c.text);
    EXPECT_EQ(m.kind, c.kind) << c.text;
    EXPECT_EQ(m.name, c.name) << c.text;
    EXPECT_EQ(m.args, c.args) << c.text;
    // An error text is present exactly when the message is invalid.
    EXPECT_EQ(m.error.empty(), c.kind != Kind::invalid) << c.text;
  }
}

TEST(RunCommand, ResultsAndErrorsAsText) {
  ApiOptions options;
  // With a folder that does not exist, the expected texts do not depend on installed scenarios.
  options.resource_dir = "/nonexistent/tarnwell-resources";
  options.real_clock = false;
  Api api(std::move(options));
  struct Case {
    const char* name;
    json args;
    bool ok;
    std::string text;
  };
  // Failures come back as ok = false with a message, not as exceptions. All rows share one Api,
  // and none may load a case, because the idle check after the loop relies on that.
  const Case cases[] = {
      {"get_app_info", json::array(), true,
       R"({"title":"Tarnwell","full_name":"Corvane Critical Care Transport Simulator"})"},
      {"list_scenarios", json::array(), true, "[]"},  // no scenarios folder: an empty list
      {"no_such_command", json::array(), false, "Unknown command: no_such_command"},
      {"load_scenario", json::array(), false, "load_scenario: missing argument filename"},
      {"get_state", "not a list", false, "get_state: arguments must be a list"},
  };
  for (const Case& c : cases) {
    CommandOutcome out = run_command(api, c.name, c.args);
    EXPECT_EQ(out.ok, c.ok) << c.name;
    EXPECT_EQ(out.text, c.text) << c.name;
  }
  // A record comes back whole, as JSON text the page side parses.
  CommandOutcome idle = run_command(api, "get_state", json::array());
  // ASSERT stops here on failure, since the text would then be an error message and not a record.
  ASSERT_TRUE(idle.ok);
  EXPECT_EQ(idle.text, Api::idle_snapshot().dump());
}

TEST(ChooseCompositing, OffWhenGlWouldRenderInSoftware) {
  using C = Compositing;
  struct Case {
    GraphicsFacts facts;
    C want;
  };
  // The facts are, in order, the override, whether a render node exists, LIBGL_ALWAYS_SOFTWARE and
  // GALLIUM_DRIVER. An exact "on" or "off" decides first; after that, a missing render node, a
  // software flag or a software driver name is each enough to turn compositing off. "0" and
  // "false" count as an unset flag.
  const Case cases[] = {
      {{"", true, "", ""}, C::webkit_default},     // a GPU
      {{"", false, "", ""}, C::off},               // no render node: only software GL
      {{"", true, "1", ""}, C::off},               // Mesa told to render in software
      {{"", true, "TRUE", ""}, C::off},
      {{"", true, "yes", ""}, C::off},
      {{"", true, "0", ""}, C::webkit_default},
      {{"", true, "false", ""}, C::webkit_default},
      {{"", true, "", "llvmpipe"}, C::off},
      {{"", true, "", "softpipe"}, C::off},
      {{"", true, "", "swrast"}, C::off},
      {{"", true, "", "iris"}, C::webkit_default},  // a hardware driver named
      {{"on", false, "1", "llvmpipe"}, C::webkit_default},  // the override wins either way
      {{"off", true, "", ""}, C::off},
      {{"yes", false, "", ""}, C::off},             // not an override: ignored
      {{"ON", true, "", ""}, C::webkit_default},   // not an override either (case matters)
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose_compositing(c.facts), c.want)
        << "override '" << c.facts.override_value << "' render node " << c.facts.render_node
        << " LIBGL_ALWAYS_SOFTWARE '" << c.facts.libgl_software << "' GALLIUM_DRIVER '"
        << c.facts.gallium_driver << "'";
  }
}

TEST(ChooseCompositing, ReadsTheOverrideFromTheEnvironment) {
  const char* before = std::getenv(COMPOSITING_ENV);
  // Copied because later setenv calls may invalidate the pointer getenv returned.
  std::string saved = before ? before : "";
  for (const char* value : {"on", "off"}) {
    setenv(COMPOSITING_ENV, value, 1);
    EXPECT_EQ(read_graphics_facts().override_value, value);
  }
  // "off" gives the same answer with or without a GPU, so this holds whatever machine runs the
  // test.
  setenv(COMPOSITING_ENV, "off", 1);
  EXPECT_EQ(choose_compositing(read_graphics_facts()), Compositing::off);
  // A variable that was set but empty is restored as empty, and one that was absent is removed.
  // The checks above use EXPECT, which continues after a mismatch, so this line is still reached.
  if (before) setenv(COMPOSITING_ENV, saved.c_str(), 1); else unsetenv(COMPOSITING_ENV);
}

// offer returns true only when the caller must schedule a delivery, and take hands over the stored
// record and empties the slot. The caller therefore schedules once however many pushes arrive in
// between.
TEST(PushSlot, KeepsOnlyTheLatestWhileADeliveryIsScheduled) {
  PushSlot slot;
  EXPECT_FALSE(slot.accepting());
  EXPECT_FALSE(slot.offer("before ready")) << "dropped until the page is ready";
  EXPECT_EQ(slot.take(), std::nullopt);

  slot.set_ready(true);
  EXPECT_TRUE(slot.accepting());
  EXPECT_TRUE(slot.offer("a")) << "first push schedules a delivery";
  EXPECT_FALSE(slot.offer("b")) << "one delivery is already scheduled";
  EXPECT_FALSE(slot.offer("c"));
  EXPECT_EQ(slot.take(), "c") << "only the latest record is delivered";
  EXPECT_EQ(slot.take(), std::nullopt);
  EXPECT_TRUE(slot.offer("d")) << "after a delivery the next push schedules anew";
  EXPECT_EQ(slot.take(), "d");

  // A new page load drops what is pending until the page is ready again.
  EXPECT_TRUE(slot.offer("e"));
  slot.set_ready(false);
  EXPECT_FALSE(slot.offer("f"));
  EXPECT_EQ(slot.take(), std::nullopt);
  slot.set_ready(true);
  // True again although "e" was never delivered: the dropped push must not leave the slot
  // believing that a delivery is still on its way.
  EXPECT_TRUE(slot.offer("g"));

  // Closing drops the pending push and every later one, even if the page calls ready again.
  slot.close();
  // "g" was accepted and waiting, so this shows that closing discards it.
  EXPECT_EQ(slot.take(), std::nullopt);
  slot.set_ready(true);
  EXPECT_FALSE(slot.accepting());
  EXPECT_FALSE(slot.offer("h"));
  EXPECT_EQ(slot.take(), std::nullopt);
}

}  // namespace
}  // namespace tarnwell
